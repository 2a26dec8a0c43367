// A transfer stage handed to QML as one map of ready texts, tones and flags, for either
// direction; TransferStages serves the inbound ones from the app's model.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "appmodel/transfer_stage.hpp"

namespace kestrava::desktop {

class DesktopApp;

struct StageHeading {
  QString keyPrefix;  // "outbound", or "inbound-" and the session id
  bool outbound = false;
  QString title;
  QString status;
};

// Keys: keyPrefix, outbound, title, status, look ("running", "completed", "failed"),
// percentText, preparing, fraction, leftPills and rightPills (lists of {text, tone}), summary,
// rows (list of {id, kind, label, sizeText, state, pct, fraction, savedPath, reveal}),
// showCancel, showOpenFolder, showDone, receiveFolder.
QVariantMap StageMap(const DesktopApp& app, const StageHeading& heading,
                     const appmodel::StageInput& in, double speedBps);

class TransferStages : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app record")
  // Changes after every refresh of the app record: bindings that read a stage depend on it.
  Q_PROPERTY(int revision READ revision NOTIFY changed)

 public:
  explicit TransferStages(DesktopApp& app);
  int revision() const { return revision_; }
  // The stage of an inbound transfer by its session id (empty when the model does not know
  // it); `receiveFolder` is what its Open button opens once completed.
  Q_INVOKABLE QVariantMap inbound(const QString& sessionID, const QString& receiveFolder) const;

 signals:
  void changed();

 private:
  DesktopApp& app_;
  int revision_ = 0;
};

}  // namespace kestrava::desktop
