#pragma once

#include "Usage.h"

#include <QLocale>
#include <QString>

namespace meterline {

// The symbol `locale` writes the currency `code` (ISO 4217) with: its own currency's
// symbol when that is the one; else the symbol a locale of the same language gives it,
// else an English one's, else any's ("$" for USD, "€" for EUR). The code itself where
// none has it, or where the symbol would read as the user's own currency ("$" for USD
// in Canada).
QString currencySymbol(const QString &code, const QLocale &locale);

// "$12.34", "12,34 €": the amount as `locale` writes money, with as many decimals as its
// exponent gives; in the C locale as in American English.
QString moneyText(const MoneyAmount &amount, const QString &code, const QLocale &locale);

} // namespace meterline
