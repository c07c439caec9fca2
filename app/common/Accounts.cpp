#include "Accounts.h"

#include "FileCredentialSource.h"
#include "ReadSmallFile.h"
#include "ReadingStore.h"
#include "Settings.h"
#include "StateFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <algorithm>

namespace meterline {

namespace {

// An address as RFC 5321 bounds it, in one line of plain text: it heads a menu section
// and a readout block, so nothing in it may start a new line or steer a terminal.
bool plainAddress(const QString &text)
{
    return !text.isEmpty() && text.size() <= 254 && text.contains(u'@') &&
           std::none_of(text.cbegin(), text.cend(), [](QChar c) {
               return c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
                      c.isSpace();
           });
}

// A folder's name as a one-line text: a line break or a terminal's escape in it is
// shown as "?", never acted on.
QString folderName(const QString &folder)
{
    QString name = QFileInfo(QDir::cleanPath(folder)).fileName();
    for (QChar &c : name) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = u'?';
    }
    return name;
}

QString sibling(const QString &path, const QString &id, const QString &suffix)
{
    // "state.json" -> "state-<id>.json", "refresh.lock" -> "refresh-<id>.lock"
    const QFileInfo info(path);
    return info.absolutePath() + u'/' + info.completeBaseName() + u'-' + id + u'.' + suffix;
}

QString accountName(const QString &folder, const QString &home)
{
    // Claude Code's own file: a link a dotfile manager put there is followed.
    if (const std::optional<QByteArray> bytes =
            readSmallFile(accountFilePath(folder, home), maxAccountFileBytes, Links::follow)) {
        if (std::optional<QString> email = accountEmail(*bytes))
            return *email;
    }
    return folderName(folder);
}

} // namespace

QString Account::loginFile() const
{
    return credentialsFileIn(folder);
}

QString Account::statePath() const
{
    return isDefault ? stateFilePath() : sibling(stateFilePath(), id, QStringLiteral("json"));
}

QString Account::lockPath() const
{
    return isDefault ? refreshLockPath() : sibling(refreshLockPath(), id, QStringLiteral("lock"));
}

QString Account::readingsPath() const
{
    QString path = ReadingStore::defaultPath();
    if (isDefault || path.isEmpty())
        return path;
    return sibling(path, id, QStringLiteral("json"));
}

QString Account::sentKey() const
{
    return isDefault ? sentNotificationsKey() : sentNotificationsKey() + u'-' + id;
}

QString resolvedFolder(const QString &folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QDir(folder).absolutePath()) : canonical;
}

QString accountFilePath(const QString &folder, const QString &home)
{
    // Claude Code keeps the default folder's account file beside the folder, in the home.
    if (resolvedFolder(folder) == resolvedFolder(QDir(home).filePath(QStringLiteral(".claude"))))
        return QDir(home).filePath(QStringLiteral(".claude.json"));
    return QDir(folder).filePath(QStringLiteral(".claude.json"));
}

std::optional<QString> accountEmail(const QByteArray &bytes)
{
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    const QJsonValue email = document.object()
                                 .value(QLatin1StringView("oauthAccount"))
                                 .toObject()
                                 .value(QLatin1StringView("emailAddress"));
    if (!email.isString() || !plainAddress(email.toString()))
        return std::nullopt;
    return email.toString();
}

std::vector<Account> accountsFor(const QString &defaultFolder, const QStringList &stored, bool withNames,
                                 const QString &home)
{
    std::vector<Account> accounts;
    const auto add = [&](const QString &folder, bool isDefault) {
        const QString resolved = resolvedFolder(folder);
        if (std::any_of(accounts.begin(), accounts.end(),
                        [&](const Account &a) { return a.resolved == resolved; }))
            return;
        Account account;
        account.folder = QDir::cleanPath(folder);
        account.resolved = resolved;
        account.isDefault = isDefault;
        if (!isDefault)
            account.id = QString::fromLatin1(
                QCryptographicHash::hash(resolved.toUtf8(), QCryptographicHash::Sha256).toHex().left(12));
        account.name = withNames ? accountName(folder, home) : folderName(account.folder);
        accounts.push_back(account);
    };
    add(defaultFolder, true);
    for (const QString &folder : stored) {
        if (int(accounts.size()) >= maxAccounts)
            break;
        // A relative folder would name another one for each working folder we start in.
        if (!folder.isEmpty() && QDir::isAbsolutePath(folder))
            add(folder, false);
    }
    return accounts;
}

std::vector<Account> currentAccounts(const QSettings &settings, bool withNames)
{
    return accountsFor(claudeConfigFolder(), accountFolders(settings), withNames, QDir::homePath());
}

Account accountForFolder(const QString &folder, const QString &home)
{
    if (!QDir::isAbsolutePath(folder))
        return accountForFolder(folder, home, std::nullopt);
    // The default state file names the folder whose numbers it holds: the one the tray
    // app's default account is.
    return accountForFolder(folder, home, readStateFile(stateFilePath()));
}

Account accountForFolder(const QString &folder, const QString &home, const std::optional<ClientMemory> &held)
{
    const QString claude = claudeConfigFolder(QString(), home);
    if (!QDir::isAbsolutePath(folder))
        return accountsFor(claude, {}, false, home).front();
    Account asDefault = accountsFor(folder, {}, false, home).front();
    const QString owner = held ? held->claudeFolder : QString();
    if (owner.isEmpty() ? asDefault.resolved == resolvedFolder(claude) : owner == asDefault.folder)
        return asDefault;
    return accountsFor(owner.isEmpty() ? claude : owner, {folder}, false, home).back();
}

AddAccount addAccountFolder(QSettings &settings, const QString &folder)
{
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
        return AddAccount::notAbsolute;
    const std::vector<Account> shown = currentAccounts(settings, false);
    const QString resolved = resolvedFolder(folder);
    if (std::any_of(shown.begin(), shown.end(), [&](const Account &a) { return a.resolved == resolved; }))
        return AddAccount::alreadyShown;
    if (int(shown.size()) >= maxAccounts)
        return AddAccount::tooMany;
    // Only the folders shown are kept: entries that never counted go with this write.
    QStringList folders;
    for (const Account &account : shown) {
        if (!account.isDefault)
            folders << account.folder;
    }
    folders << QDir::cleanPath(folder);
    setAccountFolders(settings, folders);
    return AddAccount::added;
}

void removeAccountFolder(QSettings &settings, const QString &folder)
{
    QStringList folders = accountFolders(settings);
    folders.removeAll(folder);
    setAccountFolders(settings, folders);
}

std::optional<Account> findAccount(const std::vector<Account> &accounts, const QString &key)
{
    if (key.isEmpty())
        return std::nullopt;
    for (const Account &account : accounts) {
        if (account.name == key || account.id == key || account.folder == QDir::cleanPath(key))
            return account;
    }
    // A folder written another way (through a link, with a trailing slash).
    if (QDir::isAbsolutePath(key)) {
        const QString resolved = resolvedFolder(key);
        for (const Account &account : accounts) {
            if (account.resolved == resolved)
                return account;
        }
    }
    return std::nullopt;
}

} // namespace meterline
