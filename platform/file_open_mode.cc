/*
 * Turns a word of open flags into a decision in a fixed order: an object that is already open is
 * refused first, then the access bits are decoded or refused, then the sharing bits, where every
 * value has a meaning. A refusal returns at once and leaves the fields not yet decoded at their
 * defaults.
 */
#include "platform/file_open_mode.h"

#include "platform/file.h"

namespace platform {

OpenDecision DecideOpen(bool alreadyOpen, uint32_t openFlags) {
  OpenDecision decision;
  if (alreadyOpen) {
    decision.refusal = OpenRefusal::kAlreadyOpen;
    return decision;
  }
  switch (openFlags & CFile::kAccessMask) {
    case CFile::modeRead:
      decision.mode.access = FileAccess::kRead;
      break;
    case CFile::modeWrite:
      decision.mode.access = FileAccess::kWrite;
      break;
    case CFile::modeReadWrite:
      decision.mode.access = FileAccess::kReadWrite;
      break;
    default:
      decision.refusal = OpenRefusal::kBadAccess;
      return decision;
  }
  switch (openFlags & CFile::kShareMask) {
    case CFile::shareDenyNone:
      decision.mode.sharing = FileSharing::kDenyNone;
      break;
    case CFile::shareDenyWrite:
      decision.mode.sharing = FileSharing::kDenyWrite;
      break;
    case CFile::shareDenyRead:
      decision.mode.sharing = FileSharing::kDenyRead;
      break;
    default:  // exclusive, compatibility, and the values no mode has
      decision.mode.sharing = FileSharing::kExclusive;
      break;
  }
  decision.mode.create = (openFlags & CFile::createNew) != 0;
  // createNew brings noFollow with it, whether or not openNoFollow is set.
  decision.mode.noFollow = decision.mode.create || (openFlags & CFile::openNoFollow) != 0;
  return decision;
}

}  // namespace platform
