// A Profile T recorder with the npm onvif client: connect with the account
// (the client turns to media2 when GetServices lists it), read the profiles
// and a stream address through media2 (for RTSP, or the protocol named).
// Prints one flat JSON object of texts.
// Usage: node onvif_media2_client.js <node_modules dir> <port> <user> <password> [protocol]
const path = require('path');
const Cam = require(path.join(process.argv[2], 'onvif')).Cam;
const [port, username, password] = [Number(process.argv[3]), process.argv[4], process.argv[5]];
const protocol = process.argv[6] || 'RTSP';

function call(cam, fn, ...args) {
    return new Promise((resolve, reject) => {
        cam[fn](...args, (err, data) => (err ? reject(new Error(fn + ': ' + err.message)) : resolve(data)));
    });
}

const cam = new Cam({ hostname: '127.0.0.1', port, username, password, timeout: 5000, autoconnect: false });
(async () => {
    await call(cam, 'connect');
    const profiles = await call(cam, 'getProfiles');
    const profile = profiles[0];
    const uri = await call(cam, 'getStreamUri', { protocol, profileToken: profile.$.token });
    process.stdout.write(JSON.stringify({
        media2: String(cam.media2Support),
        profiles: String(profiles.length),
        profileToken: profile.$.token,
        encoder: profile.videoEncoderConfiguration ? profile.videoEncoderConfiguration.$.token : '',
        streamUri: uri.uri,
    }));
    process.exit(0);
})().catch((e) => {
    process.stderr.write(String((e && e.stack) || e));
    process.exit(1);
});
