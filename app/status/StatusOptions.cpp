#include "StatusOptions.h"

#include <QCoreApplication>
#include <QJsonDocument>

namespace meterline {

bool takeOption(const QStringList &arguments, qsizetype &i, QLatin1StringView name,
                std::optional<QString> &value)
{
    const QString &arg = arguments[i];
    if (arg == name) {
        value = ++i < arguments.size() ? std::optional(arguments[i]) : std::nullopt;
        return true;
    }
    if (arg.size() > name.size() && arg.startsWith(name) && arg[name.size()] == u'=') {
        value = arg.mid(name.size() + 1);
        return true;
    }
    return false;
}

std::variant<StatusOptions, QString> parseStatusArguments(const QStringList &arguments)
{
    StatusOptions options;
    bool formChosen = false;
    const auto choose = [&](StatusOptions::Form form) -> bool {
        if (formChosen)
            return false;
        formChosen = true;
        options.form = form;
        return true;
    };
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments[i];
        std::optional<QString> value;
        if (arg == QLatin1StringView("--json")) {
            if (!choose(StatusOptions::Form::json))
                return QCoreApplication::translate("Status", "choose one of --json, --waybar and --format");
        } else if (arg == QLatin1StringView("--waybar")) {
            if (!choose(StatusOptions::Form::waybar))
                return QCoreApplication::translate("Status", "choose one of --json, --waybar and --format");
        } else if (takeOption(arguments, i, QLatin1StringView("--format"), value)) {
            if (!choose(StatusOptions::Form::custom))
                return QCoreApplication::translate("Status", "choose one of --json, --waybar and --format");
            if (!value)
                return QCoreApplication::translate("Status", "--format needs a template");
            auto parsed = ReadoutTemplate::parse(*value);
            if (const QString *error = std::get_if<QString>(&parsed))
                return *error;
            options.custom = std::get<ReadoutTemplate>(std::move(parsed));
        } else if (takeOption(arguments, i, QLatin1StringView("--account"), value)) {
            if (!value || value->isEmpty())
                return QCoreApplication::translate("Status", "--account needs a name or a folder");
            options.account = *value;
        } else if (arg == QLatin1StringView("--follow")) {
            options.follow = true;
        } else if (arg == QLatin1StringView("--help") || arg == QLatin1StringView("-h")) {
            options.help = true;
        } else {
            return QCoreApplication::translate("Status", "unknown argument %1").arg(arg);
        }
    }
    return options;
}

QString renderStatus(const StatusOptions &options, const ReadoutInputs &inputs)
{
    switch (options.form) {
    case StatusOptions::Form::lines:
        return readoutLines(inputs).join(u'\n');
    case StatusOptions::Form::json:
        return QString::fromUtf8(QJsonDocument(readoutJson(inputs)).toJson(QJsonDocument::Compact));
    case StatusOptions::Form::waybar:
        return QString::fromUtf8(QJsonDocument(waybarJson(inputs)).toJson(QJsonDocument::Compact));
    case StatusOptions::Form::custom:
        return options.custom ? options.custom->render(inputs) : QString();
    }
    return {};
}

QString renderStatus(const StatusOptions &options, const std::vector<AccountReadout> &accounts)
{
    Q_ASSERT(!accounts.empty());
    switch (options.form) {
    case StatusOptions::Form::lines:
        return accountsLines(accounts).join(u'\n');
    case StatusOptions::Form::json:
        return QString::fromUtf8(QJsonDocument(accountsJson(accounts)).toJson(QJsonDocument::Compact));
    case StatusOptions::Form::waybar:
        return QString::fromUtf8(QJsonDocument(accountsWaybarJson(accounts)).toJson(QJsonDocument::Compact));
    case StatusOptions::Form::custom:
        return renderStatus(options, accounts.front().inputs);
    }
    return {};
}

QString statusUsage()
{
    return QCoreApplication::translate(
        "Status", "usage: meterline status [--json | --waybar | --format TEMPLATE] [--account NAME|FOLDER]"
                  " [--follow]\n"
                  "  placeholders: {week} {five_hour} {today_left} {week_resets}"
                  " {five_hour_resets} {status} {age} {sonnet} {opus} {models}\n");
}

bool printText(FILE *to, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    const size_t written = std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), to);
    return std::fflush(to) == 0 && written == static_cast<size_t>(bytes.size());
}

} // namespace meterline
