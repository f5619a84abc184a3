#include "app/qt/quorvel_app.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>

#include "app/qt/app_icon.h"
#include "app/qt/app_texts.h"
#include "app/qt/prompts.h"
#include "app/qt/quorvel_dlg.h"
#include "app/window_logic/resource.h"
#include "net/interfaces.h"

CQuorvelApp::CQuorvelApp() = default;

CQuorvelApp::CQuorvelApp(Services services) : services_(std::move(services)) {}

CQuorvelApp::~CQuorvelApp() = default;  // the translator leaves the application with it

bool CQuorvelApp::InitInstance() {
    QtPrompts qtPrompts;
    Prompts& prompts = services_.prompts ? *services_.prompts : qtPrompts;

    // Common set-up: the name every message box is captioned with, the version, the icon.
    QApplication::setApplicationName(ApplicationName());
    QApplication::setApplicationVersion(ApplicationVersion());
    QApplication::setWindowIcon(QIcon(DrawApplicationIcon()));
    // The interface is Russian whatever the user's locale: so are Qt's own buttons and dialogs.
    if (!qtTranslations_) {
        auto translator = std::make_unique<QTranslator>();
        if (translator->load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            QApplication::installTranslator(translator.get());
            qtTranslations_ = std::move(translator);
        }
    }

    const bool socketsStarted =
        services_.startSockets ? services_.startSockets() : net::StartSockets();
    if (!socketsStarted) {
        prompts.ShowError(nullptr, ApplicationName(), LoadResourceString(IDP_SOCKETS_INIT_FAILED));
        return false;
    }

    {
        auto window = std::make_unique<CQuorvelDlg>(prompts);
        if (services_.prepareWindow) services_.prepareWindow(*window);
        window->DoModal();
    }
    return false;
}
