#include "MoneyText.h"

#include <QHash>
#include <QMutex>

namespace meterline {

namespace {

QString lookUpSymbol(const QString &code, const QLocale &locale)
{
    if (locale.currencySymbol(QLocale::CurrencyIsoCode) == code)
        return locale.currencySymbol(QLocale::CurrencySymbol);
    QString sameLanguage;
    QString english;
    QString any;
    for (const QLocale &other :
         QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory)) {
        if (other.currencySymbol(QLocale::CurrencyIsoCode) != code)
            continue;
        const QString symbol = other.currencySymbol(QLocale::CurrencySymbol);
        if (sameLanguage.isEmpty() && other.language() == locale.language())
            sameLanguage = symbol;
        if (english.isEmpty() && other.language() == QLocale::English)
            english = symbol;
        if (any.isEmpty())
            any = symbol;
    }
    QString symbol = !sameLanguage.isEmpty() ? sameLanguage : !english.isEmpty() ? english : any;
    if (symbol.isEmpty() || symbol == locale.currencySymbol(QLocale::CurrencySymbol))
        return code;
    return symbol;
}

} // namespace

QString currencySymbol(const QString &code, const QLocale &locale)
{
    // Looking through every locale takes a while; the menu asks on each build.
    static QMutex mutex;
    static QHash<QString, QString> known;
    const QString key = locale.name() + u' ' + code;
    const QMutexLocker lock(&mutex);
    if (const auto found = known.constFind(key); found != known.constEnd())
        return *found;
    return *known.insert(key, lookUpSymbol(code, locale));
}

QString moneyText(const MoneyAmount &amount, const QString &code, const QLocale &locale)
{
    // The C locale states no preference and writes money oddly ("12.34$"): the texts
    // are English there, and so is the money.
    const QLocale writer =
        locale.language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : locale;
    return writer.toCurrencyString(amount.value(), currencySymbol(code, writer), amount.exponent);
}

} // namespace meterline
