// Opening the running program's own file and loading the payload it
// carries, with the message a player sees when there is none to use.
#pragma once

#include <string>

#include "payload/payload_loader.h"
#include "platform/file.h"

// Opens the running program's file (or `path`, when given) for reading.
[[nodiscard]] bool OpenPayloadFile(CFile& payload, const std::wstring& path);

// Opens the running program's file (or `path`, when given) as `payload`
// and reads the header and the record table into `loaded`, then tests the
// records' checks. Prints the one message and returns false when there is
// no usable payload; nothing else is opened before that.
[[nodiscard]] bool LoadPayload(CFile& payload, LoadedPayload& loaded, const std::wstring& path = {});
