/*
 * Gives the application's texts as QStrings converted from the wide-character constants of
 * window_texts.h. SearchFailedText adds a paragraph of its own, with the executable's path, saying
 * how to get access to port 23. AboutText joins the name, the version and the description.
 */
#include "app/qt/app_texts.h"

#include <QCoreApplication>

#include "app/window_logic/resource.h"
#include "app/window_logic/window_texts.h"

// fromWCharArray without a size reads up to the terminating null, so APPLICATION_NAME must end in
// one.
QString ApplicationName() { return QString::fromWCharArray(APPLICATION_NAME); }

QString ApplicationVersion() { return QStringLiteral(QUORVEL_VERSION); }

QString LoadResourceString(int id) {
    // Any id other than IDP_SOCKETS_INIT_FAILED gives an empty QString.
    if (id == IDP_SOCKETS_INIT_FAILED) return QString::fromWCharArray(SOCKETS_INIT_FAILED_TEXT);
    return QString();
}

// The shared text says why the search failed; the appended paragraph gives the remedy, with %1
// filled by the executable's path.
QString SearchFailedText() {
    return QString::fromWCharArray(SEARCH_FAILED_TEXT) +
           QString::fromUtf8(
               "\n\n"
               "Порт 23 доступен только администратору. Запустите программу от имени root "
               "или дайте ей право cap_net_bind_service:\n"
               "sudo setcap cap_net_bind_service=ep %1\n\n"
               "Если права есть, порт 23 занят другой программой.")
               .arg(QCoreApplication::applicationFilePath());
}

QString UpdateButtonText() { return QString::fromWCharArray(UPDATE_BUTTON_TEXT); }

QString StopButtonText() { return QString::fromWCharArray(STOP_BUTTON_TEXT); }

QString FirmwareFileInitialName() { return QString::fromWCharArray(FIRMWARE_FILE_INITIAL_NAME); }

QString AboutCaption() { return QString::fromWCharArray(ABOUT_CAPTION); }

QString AboutText() {
    // The result is the name, the version after a comma, a blank line, then the shared
    // description.
    return ApplicationName() + QString::fromUtf8(", версия ") + ApplicationVersion() +
           QStringLiteral("\n\n") + QString::fromWCharArray(ABOUT_DESCRIPTION);
}
