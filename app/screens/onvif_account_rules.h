#pragma once
// The rules for the ONVIF/RTSP account that the settings page and the
// wizard's App Settings step share. Each check gives the key of its error
// text (in the account texts' table), or nullptr when the text passes.
// Texts are taken as typed: not trimmed, lengths in UTF-16 code units for
// the lower limits. The upper limit is what rtsp.cfg keeps: the server
// holds at most 31 bytes of each, so longer UTF-8 texts are refused.

#include <QString>

namespace app {

const char *onvifUsernameError(const QString &username);
const char *onvifPasswordError(const QString &password);

} // namespace app
