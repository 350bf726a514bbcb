/*
 * Holds the single process-wide settings object, built on first use with the build version and
 * build date; reset rebuilds it.
 */
#include "qev_settings.h"

#ifndef QEV_VERSION
#define QEV_VERSION "0.0.0"
#endif

namespace {
QevSettings make_initial() {
    QevSettings s;
    s.version_text = std::string(QEV_VERSION) + " (built " + __DATE__ + ")";
    return s;
}
}  // namespace

QevSettings& qev_settings() {
    static QevSettings settings = make_initial();
    return settings;
}

void qev_reset_settings() { qev_settings() = make_initial(); }
