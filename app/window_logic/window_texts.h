#pragma once
// The texts both windows show besides their template's own, as wide texts (UTF-16 on
// Windows, UTF-32 on Linux). No Qt, no Windows.

constexpr const wchar_t* APPLICATION_NAME = L"Quorvel";  // captions every message box
constexpr const wchar_t* SOCKETS_INIT_FAILED_TEXT = L"Не удалось инициализировать Windows Sockets.";
constexpr const wchar_t* CONFIRM_UPDATE_TEXT =
    L"Вы действительно хотите обновить встроенное программное обеспечение?";
// Asked by "Стоп", and by closing the window while an update runs.
constexpr const wchar_t* CONFIRM_STOP_TEXT =
    L"Идёт обновление встроенного программного обеспечения. Остановить его?";
constexpr const wchar_t* CONFIRM_STOP_AND_CLOSE_TEXT =
    L"Идёт обновление встроенного программного обеспечения. Остановить его и закрыть окно?";
constexpr const wchar_t* UPDATE_BUTTON_TEXT = L"Обновить";
constexpr const wchar_t* STOP_BUTTON_TEXT = L"Стоп";
constexpr const wchar_t* FIRMWARE_FILE_INITIAL_NAME = L"*.bin";  // the file dialog's name field
constexpr const wchar_t* ABOUT_CAPTION = L"О программе Quorvel";
constexpr const wchar_t* ABOUT_DESCRIPTION =
    L"Поиск приборов в локальной сети и обновление их встроенного программного обеспечения "
    L"через загрузчик Ethernet.";
// The first part of the message shown when a sweep could open no port-23 socket; each
// window adds the remedy of its platform.
constexpr const wchar_t* SEARCH_FAILED_TEXT =
    L"Поиск не выполнен: ни на одном сетевом интерфейсе не удалось открыть UDP-порт 23, "
    L"поэтому список приборов пуст.";
