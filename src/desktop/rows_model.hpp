// A list a screen hands to QML: rows of named fields, each field a role, and the whole row as the
// role "row". A new list that keeps the rows' keys in order changes only the rows that differ, so
// QML keeps their delegates; any other new list replaces all rows.
#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace kestrava::desktop {

class RowsModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the screens")
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  // `fields` are the roles besides "row"; `keyField` names the field that identifies a row.
  RowsModel(QStringList fields, QString keyField, QObject* parent = nullptr);

  int count() const { return static_cast<int>(rows_.size()); }
  // The rows as one list of maps (tests and C++ readers).
  const QVariantList& rows() const { return rows_; }
  // Takes a new list; true when anything changed.
  bool setRows(QVariantList rows);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 signals:
  void countChanged();

 private:
  bool sameKeys(const QVariantList& rows) const;

  const QStringList fields_;
  const QString keyField_;
  QVariantList rows_;
};

}  // namespace kestrava::desktop
