// Reads the device service with the npm onvif client and prints what it
// read as JSON: with a WS-Security UsernameToken, or with HTTP Digest
// answering the device's challenge when the last argument is "digest".
// Usage: node soap_peer_client.js <node_modules dir> <port> <user> <password> [digest]
const path = require('path');
const Cam = require(path.join(process.argv[2], 'onvif')).Cam;

function call(cam, fn, ...args) {
    return new Promise((resolve, reject) => {
        cam[fn](...args, (err, data, xml) =>
            (err ? reject(new Error(fn + ': ' + err.message + ' ' + (xml || ''))) : resolve(data)));
    });
}

const cam = new Cam({ hostname: '127.0.0.1', port: Number(process.argv[3]), username: process.argv[4],
    password: process.argv[5], preserveAddress: true, timeout: 5000, autoconnect: false,
    useWSSecurity: process.argv[6] !== 'digest' });
(async () => {
    const out = {};
    out.dateTime = (await call(cam, 'getSystemDateAndTime')).toISOString();
    out.capabilities = await call(cam, 'getCapabilities');
    out.services = await call(cam, 'getServices', true);
    out.info = await call(cam, 'getDeviceInformation');
    out.scopes = await call(cam, 'getScopes');
    console.log(JSON.stringify(out));
})().catch((e) => { console.error(e.message); process.exit(1); });
