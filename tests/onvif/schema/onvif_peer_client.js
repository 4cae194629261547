// Reads a device with the npm onvif client and prints what it read as JSON.
// Usage: node onvif_peer_client.js <node_modules dir> <port> <media2: 0|1>
const path = require('path');
const Cam = require(path.join(process.argv[2], 'onvif')).Cam;
const port = Number(process.argv[3]);
const useMedia2 = process.argv[4] === '1';

function call(cam, fn, ...args) {
    return new Promise((resolve, reject) => {
        cam[fn](...args, (err, data) => (err ? reject(new Error(fn + ': ' + err.message)) : resolve(data)));
    });
}

const cam = new Cam({ hostname: '127.0.0.1', port, preserveAddress: true, timeout: 5000, autoconnect: false });
(async () => {
    await call(cam, 'connect');
    const out = {};
    out.dateTime = (await call(cam, 'getSystemDateAndTime')).toISOString();
    out.capabilities = await call(cam, 'getCapabilities');
    out.services = await call(cam, 'getServices', true);
    out.scopes = await call(cam, 'getScopes');
    // Profiles and stream address through the media service, or media2.
    if (!useMedia2)
        cam.media2Support = false;
    out.profiles = await call(cam, 'getProfiles');
    out.media2 = cam.media2Support;
    out.streamUri = await call(cam, 'getStreamUri', { protocol: 'RTSP', profileToken: 'Profile_1' });
    out.imaging = await call(cam, 'getImagingSettings', { token: 'VideoSource_1' });
    out.nodes = await call(cam, 'getNodes');
    out.status = await call(cam, 'getStatus', { profileToken: 'Profile_1' });
    process.stdout.write(JSON.stringify(out));
    process.exit(0);
})().catch((e) => {
    process.stderr.write(String(e && e.stack || e));
    process.exit(1);
});
