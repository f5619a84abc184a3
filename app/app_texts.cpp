/*
 * Returns the fixed texts the application shows: its name and version, one string resource, the
 * two confirmations, the search failure explanation, the button labels and the about box. Each
 * call builds a fresh QString from a UTF-8 literal. SearchFailedText fills in the running
 * executable's path, and AboutText joins the name, the version and a description.
 */
#include "app/app_texts.h"

#include <QCoreApplication>

#include "app/resource.h"

QString ApplicationName() { return QStringLiteral("Quorvel"); }

// QUORVEL_VERSION has to expand to a string literal at compile time, because QStringLiteral takes
// nothing else.
QString ApplicationVersion() { return QStringLiteral(QUORVEL_VERSION); }

// Only IDP_SOCKETS_INIT_FAILED has a text; any other id gives an empty QString.
QString LoadResourceString(int id) {
    if (id == IDP_SOCKETS_INIT_FAILED) {
        return QString::fromUtf8("Не удалось инициализировать Windows Sockets.");
    }
    return QString();
}

QString ConfirmUpdateText() {
    return QString::fromUtf8("Вы действительно хотите обновить встроенное программное обеспечение?");
}

QString ConfirmStopText() {
    return QString::fromUtf8(
        "Идёт обновление встроенного программного обеспечения. Остановить его и закрыть окно?");
}

QString SearchFailedText() {
    // The arg call fills %1 with the path of the running executable, so the setcap command in the
    // message names this program.
    return QString::fromUtf8(
               "Поиск не выполнен: ни на одном сетевом интерфейсе не удалось открыть UDP-порт 23, "
               "поэтому список приборов пуст.\n\n"
               "Порт 23 доступен только администратору. Запустите программу от имени root "
               "или дайте ей право cap_net_bind_service:\n"
               "sudo setcap cap_net_bind_service=ep %1\n\n"
               "Если права есть, порт 23 занят другой программой.")
        .arg(QCoreApplication::applicationFilePath());
}

QString UpdateButtonText() { return QString::fromUtf8("Обновить"); }

QString StopButtonText() { return QString::fromUtf8("Стоп"); }

QString FirmwareFileInitialName() { return QStringLiteral("*.bin"); }

// Built from ApplicationName, so renaming the application also changes the caption.
QString AboutCaption() { return QString::fromUtf8("О программе ") + ApplicationName(); }

QString AboutText() {
    // The result is the name, the version after a comma, a blank line, then the description.
    return ApplicationName() + QString::fromUtf8(", версия ") + ApplicationVersion() +
           QString::fromUtf8("\n\nПоиск приборов в локальной сети и обновление их встроенного "
                             "программного обеспечения через загрузчик Ethernet.");
}
