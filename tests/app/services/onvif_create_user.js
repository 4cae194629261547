// Adds an Operator account to the device with the npm onvif client, logged
// in with the given account; prints the accounts as JSON afterwards, or
// the error and exit code 1.
// Usage: node onvif_create_user.js <node_modules dir> <port> <user> <password> <new user> <new password>
const path = require('path');
const Cam = require(path.join(process.argv[2], 'onvif')).Cam;
const [port, username, password, name, secret] =
    [Number(process.argv[3]), process.argv[4], process.argv[5], process.argv[6], process.argv[7]];

const cam = new Cam({ hostname: '127.0.0.1', port, username, password, timeout: 5000, autoconnect: false });
cam.createUsers([{ username: name, password: secret, userLevel: 'Operator' }], (err, users) => {
    if (err) {
        console.log(JSON.stringify({ error: err.message }));
        process.exit(1);
    }
    console.log(JSON.stringify(users));
});
