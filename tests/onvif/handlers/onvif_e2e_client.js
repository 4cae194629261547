// A recorder's main road with the npm onvif client: connect with the
// account, read the media side, change an encoder and read it back.
// Prints what it read as one flat JSON object of texts.
// Usage: node onvif_e2e_client.js <node_modules dir> <port> <user> <password>
const path = require('path');
const Cam = require(path.join(process.argv[2], 'onvif')).Cam;
const [port, username, password] = [Number(process.argv[3]), process.argv[4], process.argv[5]];

function call(cam, fn, ...args) {
    return new Promise((resolve, reject) => {
        cam[fn](...args, (err, data) => (err ? reject(new Error(fn + ': ' + err.message)) : resolve(data)));
    });
}

const cam = new Cam({ hostname: '127.0.0.1', port, username, password, timeout: 5000, autoconnect: false });
(async () => {
    await call(cam, 'connect');
    const out = { media2: cam.media2Support };
    cam.media2Support = false;   // the media service (version 1) is what this device serves
    out.deviceInformation = await call(cam, 'getDeviceInformation');
    out.profiles = await call(cam, 'getProfiles');
    const profile = out.profiles[0].$.token;
    out.videoSources = await call(cam, 'getVideoSources');
    out.encoders = await call(cam, 'getVideoEncoderConfigurations');
    const encoder = out.encoders[0].$.token;
    out.options = await call(cam, 'getVideoEncoderConfigurationOptions', { configurationToken: encoder });
    out.streamUri = await call(cam, 'getStreamUri', { protocol: 'RTSP', profileToken: profile });
    out.snapshotUri = await call(cam, 'getSnapshotUri', { profileToken: profile });

    // A resolution the options offer other than the current one, and a new quality.
    const current = out.encoders[0].resolution;
    let sizes = out.options.H264.resolutionsAvailable;
    sizes = Array.isArray(sizes) ? sizes : [sizes];
    const size = sizes.find((r) => r.width !== current.width || r.height !== current.height);
    const quality = out.options.qualityRange.max;
    out.setTo = { width: size.width, height: size.height, quality };
    out.afterSet = await call(cam, 'setVideoEncoderConfiguration', {
        token: encoder, name: out.encoders[0].name, encoding: 'H264',
        resolution: { width: size.width, height: size.height }, quality,
        rateControl: { frameRateLimit: 10, encodingInterval: 1, bitrateLimit: 1500 },
        H264: { govLength: 20, profile: 'Main' }, sessionTimeout: 'PT60S',
    });
    out.after = await call(cam, 'getVideoEncoderConfiguration', encoder);
    const facts = {
        manufacturer: out.deviceInformation.manufacturer,
        profiles: String(out.profiles.length),
        profileToken: profile,
        profileEncoder: out.profiles[0].videoEncoderConfiguration.$.token,
        videoSources: String([].concat(out.videoSources).length),
        sourceSize: `${[].concat(out.videoSources)[0].resolution.width}x${[].concat(out.videoSources)[0].resolution.height}`,
        encoders: String(out.encoders.length),
        encoding: out.encoders[0].encoding,
        optionSizes: sizes.map((r) => `${r.width}x${r.height}`).join(','),
        qualityRange: `${out.options.qualityRange.min}-${out.options.qualityRange.max}`,
        streamUri: out.streamUri.uri,
        snapshotUri: out.snapshotUri.uri,
        setTo: `${size.width}x${size.height} q${quality}`,
        after: `${out.after.resolution.width}x${out.after.resolution.height} q${out.after.quality}`,
        afterRate: `${out.after.rateControl.frameRateLimit}/${out.after.rateControl.bitrateLimit}/${out.after.H264.govLength}`,
    };
    process.stdout.write(JSON.stringify(facts));
    process.exit(0);
})().catch((e) => {
    process.stderr.write(String((e && e.stack) || e));
    process.exit(1);
});
