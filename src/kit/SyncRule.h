#pragma once

#include "kit/SyncOptions.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

// A saved folder pair of a site with its synchronisation options in text form.
// It refers to its site by `siteUID` alone; the site deletion removes it.
// Identity is the store row, as for the catalogue records.
struct SyncRule {
    qint64 id = 0;
    QUuid uid = QUuid::createUuid();
    // Replaced with the owning site's uid when the rule is saved.
    QUuid siteUID = QUuid::createUuid();
    QString localFolder;
    QString remoteFolder;
    QString directionID = QStringLiteral("localToRemote");
    QString compareID = QStringLiteral("timeAndSize");
    bool deleteExtra = false;
    // The exclude patterns joined by ", ".
    QString excludes;
    QDateTime createdAt = QDateTime::currentDateTimeUtc();

    // The typed view of the four option fields: an unknown direction or
    // comparison reads as the default; writing joins the excludes with ", ".
    SyncOptions options() const;
    void setOptions(const SyncOptions& options);
    // "<local name> ↔ <remote name> · <direction title>", the Rules menu's text.
    QString title() const;

    bool isStored() const { return id != 0; }
    bool operator==(const SyncRule& other) const;
};

size_t qHash(const SyncRule& rule, size_t seed = 0);
