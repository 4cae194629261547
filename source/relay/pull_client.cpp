// Maps a pull-client kind to its class.

#include "relay/pull_client.h"

CPullClient *pull_client_new(int kind) {
    switch (kind) {
    default:
        return nullptr;
    }
}
