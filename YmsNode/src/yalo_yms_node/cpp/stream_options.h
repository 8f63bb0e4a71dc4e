#pragma once

// Readers that turn the JavaScript options objects of pull, push and record
// streams into the engine's option records. Each reads its keys in a fixed
// order onto a record that holds its defaults; a conversion that fails throws
// the JavaScript error and the record is dropped by the caller.

#include <napi.h>

#include <functional>
#include <memory>

#include "system_helpers.h"
#include "yms/iyms_engine.h"

namespace node_yms {

void readPlayStreamOptions(const Napi::Object& object, yms::PlayStreamOptions& options);
void readPushStreamOptions(const Napi::Object& object, yms::PushStreamOptions& options);
void readRecordStreamOptions(const Napi::Object& object, yms::RecordStreamOptions& options);

// The defaults the add-on sets before reading a push or record object.
yms::PushStreamOptions defaultPushStreamOptions();
yms::RecordStreamOptions defaultRecordStreamOptions();

// The disk-space query of the playlist-cache check (statvfs by default).
void setCacheSpaceQuery(std::function<bool(const std::string&, DiskSpace&)> query);

// "definition" words to engine codes; -1 for any other text.
int definitionCode(const std::string& word);

// A JavaScript value naming an AV-source binding: a live StreamAVSource
// wrapper (its binding, possibly none), or a plain object whose
// "pSharedPtrContainer" is a live binding (0 or absent: none; any other
// number raises an Error).
std::shared_ptr<yms::IStreamAVSource>* resolveStreamAVSource(const Napi::Object& object);

}  // namespace node_yms
