#pragma once

#include "Instant.h"

#include <QString>
#include <QStringView>

#include <cstddef>
#include <optional>
#include <string_view>

namespace meterline {

// Strict ISO 8601 internet date-time: YYYY-MM-DDTHH:MM:SS, then a fraction of a
// second exactly when `withFraction` is true, then Z or a signed +HH:MM offset.
// Every digit of the fraction is kept (no rounding through milliseconds).
std::optional<Instant> parseInternetDateTime(QStringView text, bool withFraction);
// The same over bytes, for readers that meet the date inside raw JSON; a byte outside
// ASCII fails as a non-ASCII character does above.
std::optional<Instant> parseInternetDateTime(std::string_view text, bool withFraction);

// The reader used wherever the provider or the login document gives a date: first
// the form with a fraction of a second, then the form without.
std::optional<Instant> parseInternetDateTimeEitherForm(QStringView text);

// "2025-03-04T09:15:00Z": UTC, whole seconds (the instant is truncated to the second).
QString formatInternetDateTimeUtc(Instant instant);
// The same text into `out`, which holds internetDateTimeCapacity characters; returns
// its length (the text is also ended by a zero).
inline constexpr std::size_t internetDateTimeCapacity = 32;
std::size_t writeInternetDateTimeUtc(char *out, Instant instant);

} // namespace meterline
