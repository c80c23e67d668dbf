// Opening the running program's own file and loading the payload it
// carries, with the message a player sees when there is none to use.
#pragma once

#include <string>

#include "app/stop_reason.h"
#include "payload/payload_loader.h"
#include "platform/file.h"

// Opens the running program's file (or `path`, when given) for reading.
[[nodiscard]] bool OpenPayloadFile(CFile& payload, const std::wstring& path);

// Opens the running program's file (or `path`, when given) as `payload`
// and reads the header and the record table into `loaded`, then tests the
// records' checks. Says why when there is no usable payload (nothing is
// printed); nothing else is opened before that.
StopReason LoadPayload(CFile& payload, LoadedPayload& loaded, const std::wstring& path = {});
