// A recorder's PTZ and imaging calls with the npm onvif client: imaging
// settings round trip, moves with one out of range, presets, status.
// Prints what it saw as one flat JSON object of texts.
// Usage: node onvif_ptz_client.js <node_modules dir> <port>
const path = require('path');
const Cam = require(path.join(process.argv[2], 'onvif')).Cam;
const port = Number(process.argv[3]);

function call(cam, fn, ...args) {
    return new Promise((resolve, reject) => {
        cam[fn](...args, (err, data) => (err ? reject(new Error(fn + ': ' + err.message)) : resolve(data)));
    });
}

// The fault text of a call expected to fail ("ok" when it succeeded).
async function fault(cam, fn, ...args) {
    try {
        await call(cam, fn, ...args);
        return 'ok';
    } catch (e) {
        return e.message;
    }
}

const cam = new Cam({ hostname: '127.0.0.1', port, timeout: 5000, autoconnect: false });
(async () => {
    await call(cam, 'connect');
    cam.media2Support = false;
    const out = {};
    await call(cam, 'setImagingSettings', { brightness: 61, contrast: 42 });
    const img = await call(cam, 'getImagingSettings');
    out.imaging = `${img.brightness}/${img.contrast}`;

    out.absoluteOut = await fault(cam, 'absoluteMove', { x: 1.02, y: 0, zoom: 0 });
    out.absoluteIn = await fault(cam, 'absoluteMove', { x: 0.5, y: -0.5, zoom: 0.5 });
    out.relative = await fault(cam, 'relativeMove', { x: 0.1, y: 0.1, zoom: 0 });

    await call(cam, 'setPreset', { presetName: 'Gate' });
    const presets = await call(cam, 'getPresets', {});
    out.presetToken = presets.Gate || '';
    out.presets = Object.keys(presets).map((name) => `${name}=${presets[name]}`).join(',');
    out.gotoPreset = await fault(cam, 'gotoPreset', { preset: out.presetToken });
    out.gotoMissing = await fault(cam, 'gotoPreset', { preset: 'nope' });

    await call(cam, 'continuousMove', { x: 0.3, y: 0, zoom: 0 });
    await call(cam, 'stop', {});
    const st = await call(cam, 'getStatus', {});
    out.status = `${st.position.x}/${st.position.y}/${st.position.zoom} ${st.moveStatus.panTilt}/${st.moveStatus.zoom}`;
    out.home = await fault(cam, 'gotoHomePosition', {});
    out.removePreset = await fault(cam, 'removePreset', { presetToken: out.presetToken });
    out.presetsAfter = String(Object.keys(await call(cam, 'getPresets', {})).length);
    console.log(JSON.stringify(out));
})().catch((e) => {
    console.error(e.stack || String(e));
    process.exit(1);
});
