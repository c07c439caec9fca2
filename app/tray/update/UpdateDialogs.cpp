/*
 * Builds one message box per result and returns without waiting for the user. The outcome picks
 * the texts and buttons, and only an available version gets a button that opens the download page.
 * The box then lives on its own until it is closed.
 */
#include "UpdateDialogs.h"

#include "WindowIcon.h"
#include "platform/UrlOpener.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

namespace meterline {

void showUpdateResult(const UpdateCheck::Result &result, const QString &currentVersion,
                      const QUrl &downloadPage, UrlOpener &urls)
{
    useThemeWindowIcon();
    // Made on the heap without a parent, because it outlives this call; closing it deletes it
    // through the attribute below.
    auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("Meterline"), QString());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    const QString yours = QCoreApplication::translate("Updates", "You have version %1.").arg(currentVersion);
    switch (result.outcome) {
    case UpdateCheck::Outcome::upToDate:
        box->setText(QCoreApplication::translate("Updates", "Meterline is up to date."));
        box->setInformativeText(yours);
        box->setStandardButtons(QMessageBox::Ok);
        break;
    case UpdateCheck::Outcome::available: {
        box->setText(QCoreApplication::translate("Updates", "Version %1 is available.").arg(result.version));
        box->setInformativeText(yours);
        QPushButton *open = box->addButton(QCoreApplication::translate("Updates", "Open download page"),
                                           QMessageBox::AcceptRole);
        box->addButton(QMessageBox::Close);
        // Pressing Enter opens the download page.
        box->setDefaultButton(open);
        // The page is captured by value, since the caller's reference may be gone when the button
        // is clicked; the opener is captured by reference.
        QObject::connect(open, &QPushButton::clicked, box,
                         [&urls, downloadPage] { urls.open(downloadPage); });
        break;
    }
    case UpdateCheck::Outcome::failed:
        // Replaces the information icon that the constructor set.
        box->setIcon(QMessageBox::Warning);
        box->setText(QCoreApplication::translate("Updates", "The check for updates failed."));
        box->setInformativeText(QCoreApplication::translate("Updates", "Try again later, or see %1.")
                                    .arg(downloadPage.toString()));
        box->setStandardButtons(QMessageBox::Ok);
        break;
    }
    box->show();
    box->raise();
    box->activateWindow();
}

} // namespace meterline
