// The looks QML chooses between, as enumerations it can name (StageLook.Completed,
// ItemLook.Active, ConflictLook.Segmented) instead of strings it compares; each mirrors the
// application model's enumeration value for value.
#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include "appmodel/offer_sheet.hpp"
#include "appmodel/transfer_stage.hpp"

namespace kestrava::desktop {

// The heading, bar and percentage colours of a transfer stage.
namespace StageLook {
Q_NAMESPACE
QML_ELEMENT
enum Value { Running, Completed, Failed };
Q_ENUM_NS(Value)
}  // namespace StageLook

// One item row of a stage: waiting, moving or done.
namespace ItemLook {
Q_NAMESPACE
QML_ELEMENT
enum Value { Waiting, Active, Done };
Q_ENUM_NS(Value)
}  // namespace ItemLook

// The conflict line of an offer sheet: absent, the keep-both/replace control, or the note that
// folders are kept.
namespace ConflictLook {
Q_NAMESPACE
QML_ELEMENT
enum Value { Hidden, Segmented, FoldersNote };
Q_ENUM_NS(Value)
}  // namespace ConflictLook

inline int StageLookOf(appmodel::HeroLook look) {
  switch (look) {
    case appmodel::HeroLook::kCompleted: return StageLook::Completed;
    case appmodel::HeroLook::kFailed: return StageLook::Failed;
    case appmodel::HeroLook::kRunning: break;
  }
  return StageLook::Running;
}

inline int ItemLookOf(appmodel::ItemTransferState state) {
  switch (state) {
    case appmodel::ItemTransferState::kActive: return ItemLook::Active;
    case appmodel::ItemTransferState::kDone: return ItemLook::Done;
    case appmodel::ItemTransferState::kWaiting: break;
  }
  return ItemLook::Waiting;
}

inline int ConflictLookOf(appmodel::ConflictControl control) {
  switch (control) {
    case appmodel::ConflictControl::kSegmented: return ConflictLook::Segmented;
    case appmodel::ConflictControl::kFoldersPreservedNote: return ConflictLook::FoldersNote;
    case appmodel::ConflictControl::kNone: break;
  }
  return ConflictLook::Hidden;
}

}  // namespace kestrava::desktop
