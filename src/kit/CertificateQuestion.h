#pragma once

#include "kit/CertificateSummary.h"

#include <QString>

// What the user is asked about a certificate the system does not trust.
struct CertificateQuestion {
    QString host; // as the site names it
    int port = 0;
    CertificateSummary certificate;
    QString reason; // why the system refused it
    bool changed = false; // another certificate was trusted for this host and port before

    bool operator==(const CertificateQuestion&) const = default;
};
