#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace meterline {

// Orders two version texts: negative when `a` is older than `b`, 0 when they are the
// same version, positive when `a` is newer; absent when either is not a version.
// A version is dot-separated numbers ("1.2", "1.2.10"; missing parts count as 0),
// optionally followed by "-" and a pre-release label ("1.3.0-beta.2"), which comes
// before the release itself, as in Semantic Versioning.
std::optional<int> compareVersions(const QString &a, const QString &b);

// The newest version that an update feed announces: a JSON object with a "version"
// text that is a version as above. Absent for anything else.
std::optional<QString> feedVersion(const QByteArray &body);

} // namespace meterline
