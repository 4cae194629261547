// A recorder with the npm onvif client: connect (it turns to media2 when
// GetServices lists it) and read the profiles with the analytics
// configuration each carries. Prints one flat JSON object of texts.
// Usage: node onvif_analytics_client.js <node_modules dir> <port>
const path = require('path');
const Cam = require(path.join(process.argv[2], 'onvif')).Cam;
const port = Number(process.argv[3]);

function call(cam, fn, ...args) {
    return new Promise((resolve, reject) => {
        cam[fn](...args, (err, data) => (err ? reject(new Error(fn + ': ' + err.message)) : resolve(data)));
    });
}

const cam = new Cam({ hostname: '127.0.0.1', port, timeout: 5000, autoconnect: false });
(async () => {
    await call(cam, 'connect');
    const profiles = await call(cam, 'getProfiles');
    process.stdout.write(JSON.stringify({
        media2: String(cam.media2Support),
        profiles: String(profiles.length),
        analytics: profiles.map((p) => (p.analyticsConfiguration ? p.analyticsConfiguration.$.token : '')).join(','),
    }));
    process.exit(0);
})().catch((e) => {
    process.stderr.write(String((e && e.stack) || e));
    process.exit(1);
});
