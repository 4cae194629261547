// A recorder's recording and replay calls with the npm onvif client: the
// recordings and their options, a recording job that records the first
// profile (AutoCreateReceiver), its state, its deletion, and the replay
// address of the first recording. Prints what it saw as one flat JSON
// object of texts.
// Usage: node onvif_recording_client.js <node_modules dir> <port>
const path = require('path');
const Cam = require(path.join(process.argv[2], 'onvif')).Cam;
const port = Number(process.argv[3]);

function call(cam, fn, ...args) {
    return new Promise((resolve, reject) => {
        cam[fn](...args, (err, data) => (err ? reject(new Error(fn + ': ' + err.message)) : resolve(data)));
    });
}

const list = (x) => [].concat(x || []);

const cam = new Cam({ hostname: '127.0.0.1', port, timeout: 15000, autoconnect: false });
(async () => {
    const out = {};
    await call(cam, 'connect');
    const recordings = list(await call(cam, 'getRecordings'));
    out.recordings = String(recordings.length);
    out.recordingToken = String(recordings[0].recordingToken);
    out.tracks = list(recordings[0].tracks.track).map((t) => t.trackToken).join(',');
    const options = await call(cam, 'getRecordingOptions', { RecordingToken: out.recordingToken });
    out.spareTotal = String(options.track.$.SpareTotal);
    out.compatibleSources = String(options.job.$.CompatibleSources);
    const job = await call(cam, 'createRecordingJob', {
        recordingToken: out.recordingToken, mode: 'Active', priority: 9,
        source: { sourceToken: {}, autoCreateReceiver: true, tracks: { sourceTag: 'SourceTag', destination: 'VIDEO001' } },
    });
    out.jobToken = String(job.jobToken);
    out.jobMode = String(job.jobConfiguration.mode);
    out.jobSource = String(job.jobConfiguration.source.sourceToken.token);
    const state = await call(cam, 'getRecordingJobState', { JobToken: out.jobToken });
    out.jobState = String(state.state);
    out.jobStateSource = String(state.sources.sourceToken.token);
    await call(cam, 'deleteRecordingJob', { JobToken: out.jobToken });
    try {
        await call(cam, 'getRecordingJobState', { JobToken: out.jobToken });
        out.stateAfterDelete = 'ok';
    } catch (e) {
        out.stateAfterDelete = e.message;
    }
    out.replayUri = String(await call(cam, 'getReplayUri', { recordingToken: out.recordingToken }));
    console.log(JSON.stringify(out));
})().catch((e) => {
    console.error(e.stack || String(e));
    process.exit(1);
});
