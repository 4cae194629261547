// Logs in to the device with the npm onvif client and prints the RTSP
// stream address of its first profile as JSON, or the error and exit code
// 1. connect() does not report a refused login of its later requests, so
// the login is checked by a request of its own.
// Usage: node onvif_stream_uri.js <node_modules dir> <port> <user> <password>
const path = require('path');
const Cam = require(path.join(process.argv[2], 'onvif')).Cam;
const [port, username, password] = [Number(process.argv[3]), process.argv[4], process.argv[5]];

const fail = (err) => {
    console.log(JSON.stringify({ error: err && err.message ? err.message : String(err) }));
    process.exit(1);
};
const cam = new Cam({ hostname: '127.0.0.1', port, username, password, timeout: 5000, autoconnect: false });
cam.connect((err) => {
    if (err) return fail(err);
    cam.getDeviceInformation((err) => {
        if (err) return fail(err);
        cam.getStreamUri({ protocol: 'RTSP' }, (err, stream) => {
            if (err) return fail(err);
            console.log(JSON.stringify({ uri: stream.uri }));
        });
    });
});
