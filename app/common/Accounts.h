#pragma once

// The accounts Meterline shows: one per Claude Code folder. The default one is the
// folder of the environment (CLAUDE_CONFIG_DIR, else ~/.claude) and keeps the paths a
// single-account Meterline has always used; every folder in the settings' "accounts"
// list is one more, with files of its own beside those.

#include "ClientMemory.h"
#include "FileCredentialSource.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class QSettings;

namespace meterline {

// The most accounts shown, the default one included.
inline constexpr int maxAccounts = 8;
// The largest account file read for a name: Claude Code keeps its projects' history in
// it, so it grows well past a login's size, but never this far.
inline constexpr qint64 maxAccountFileBytes = qint64{16} * 1024 * 1024;

struct Account {
    QString folder;   // the Claude Code folder, absolute, as given
    QString resolved; // the folder with its links resolved: what tells two apart
    bool isDefault = false;
    // Empty for the default account; else a short hash of `resolved`, stable across
    // restarts, in the names of the account's own files.
    QString id;
    // The e-mail address of its account file, else the folder's name.
    QString name;

    QString loginFile() const;
    // The state file (its attempt record lies beside it), the refresh lock, the readings
    // history and the settings key of the warnings given.
    QString statePath() const;
    QString lockPath() const;
    QString readingsPath() const;
    QString sentKey() const;
    // The folder as the state file names the account its numbers are for: the default
    // one as the environment gives it (claudeConfigFolder), another resolved.
    QString claudeFolder() const { return isDefault ? folder : resolved; }

    friend bool operator==(const Account &, const Account &) = default;
};

// `folder` with its links resolved when it is there, else cleaned: the same folder
// reached two ways gives the same text.
QString resolvedFolder(const QString &folder);

// Claude Code's account file for `folder`: "~/.claude.json" for ~/.claude (of `home`),
// else ".claude.json" inside the folder.
QString accountFilePath(const QString &folder, const QString &home);

// The e-mail address in an account file's bytes (its oauthAccount.emailAddress and
// nothing else), or absent: not JSON, not a plain address of a sane length.
std::optional<QString> accountEmail(const QByteArray &bytes);

// The accounts for the default folder and the stored folders, in that order: a stored
// folder that is not absolute, or that resolves to one already listed, is left out, and
// so is everything past maxAccounts. Names are read from the account files only
// `withNames` (reading one costs a parse of a file of many kilobytes); without, every
// name is the folder's.
std::vector<Account> accountsFor(const QString &defaultFolder, const QStringList &stored, bool withNames,
                                 const QString &home);
// The same for this user: the environment's folder and the settings' list.
std::vector<Account> currentAccounts(const QSettings &settings, bool withNames);

// The account a process started for the Claude Code folder `folder` keeps its files
// under, whatever its own environment names as the default: the default account's files
// when the default state file is that folder's (by the folder it names), or, with none
// naming one yet, when `folder` is ~/.claude (of `home`), as the tray app started from
// the desktop's session has it; else the folder's own. For `meterline statusline`, which
// Claude Code starts with the folder of its session in CLAUDE_CONFIG_DIR.
Account accountForFolder(const QString &folder, const QString &home);
// The same, with `held` the default state file's numbers as the caller has read them.
Account accountForFolder(const QString &folder, const QString &home, const std::optional<ClientMemory> &held);

// What adding a folder to the list came to.
enum class AddAccount { added, alreadyShown, tooMany, notAbsolute };
// Adds `folder` to the settings' list unless it is shown already or the list is full.
AddAccount addAccountFolder(QSettings &settings, const QString &folder);
// Takes `folder` (as listed) out of the settings' list.
void removeAccountFolder(QSettings &settings, const QString &folder);

// The account that `key` names: its name, its folder as given or resolved, or its id;
// absent when none does.
std::optional<Account> findAccount(const std::vector<Account> &accounts, const QString &key);

} // namespace meterline
