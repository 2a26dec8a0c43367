// A transfer stage handed to QML as one map of ready texts, looks and flags, for either
// direction; the inbound ones come from the app's model.
#pragma once

#include <QString>
#include <QVariantMap>
#include <cstdint>

#include "appmodel/transfer_stage.hpp"

namespace kestrava::desktop {

class ScreenContext;

struct StageHeading {
  QString keyPrefix;  // "outbound", or "inbound-" and the session id
  bool outbound = false;
  QString title;
  QString status;
};

// Keys: keyPrefix, outbound, title, status, look (a StageLook),
// percentText, preparing, fraction, leftPills and rightPills (lists of {text, tone}),
// resumedPill ({text, tone}, empty unless the transfer continued from kept bytes), reconnecting
// (a retry is making the connection again), summary,
// rows (list of {id, kind, label, sizeText, state (an ItemLook), pct, fraction, savedPath,
// reveal}),
// showCancel, showOpenFolder, showDone, showResume (an interrupted send that can go on),
// receiveFolder.
QVariantMap StageMap(const ScreenContext& ctx, const StageHeading& heading,
                     const appmodel::StageInput& in, double speedBps);

// The stage of an inbound transfer by its session id (empty when the model does not know it);
// `receiveFolder` is what its Open button opens once completed; `resumedAt` where the receiver
// continued it (its session view's ResumedAt).
QVariantMap InboundStageMap(const ScreenContext& ctx, const QString& sessionID,
                            const QString& receiveFolder, std::int64_t resumedAt = 0);

}  // namespace kestrava::desktop
