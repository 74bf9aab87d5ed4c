#pragma once

#include "settings/SettingsMap.h"
#include "shell/ShortcutText.h"

#include <QCursor>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTabWidget;
class HotKeyEdit;
class PeriodTimer;
struct PreparedEncodings;
class TJvDesktopAlert;
class HttpClient;
struct UploaderFile;
class QFile;
class TCoolTrayIcon;
class TForm1;
class TForm2;
class TVistaAltFix;
class TestProbe;
struct StoredSetting;

namespace platform {
class Clipboard;
class DataProtection;
class GlobalHotkeys;
enum class KeyProblem;
class SettingsKey;
struct StoredValue;
} // namespace platform

// The main window: the options window, owner of the tray icon and its menu, and the holder of
// the program's tray state. Its handlers live in the folders of the subsystems they belong to.
class TMainForm : public QWidget
{
    Q_OBJECT
public:
    // `appWindow` is the program's own unowned window that carries the application title.
    TMainForm(QWidget* appWindow, const QStringList& arguments);
    ~TMainForm() override;

    enum class StartOutcome { Running, AnotherCopyRunning };
    // The start-up sequence; AnotherCopyRunning means the program must end at once.
    StartOutcome FormCreate();
    // Whether the start-up sequence chose a hidden start.
    bool startsHidden() const { return startHidden_; }
    void setForms(TForm1* form1, TForm2* form2);

    // --- tray state (shell/MainFormTray.cpp)
    void HideToTray();
    void RestoreFromTray();
    void ToggleMainWindow();
    void AnimateTray(bool toTray, bool forceAnimation);
    void StartBusyAnimation();
    void StopBusyAnimation();
    bool HiddenToTray = false;

    // --- capture start (capture/)
    void win_hide();
    int SelectionRect[4] = {0, 0, 0, 0};
    bool Selecting = false;
    bool OverlayMaximized = false;

    // --- capture asked for by `vantelo -capture` (shell/MainFormCommandLine.cpp)
    void CaptureRequested();
    // Another start of the program asks for the window (a desktop without a tray).
    void ShowRequested();
    int CaptureRequestCount = 0; // requests whose capture start has run

    // --- capture hotkey (shell/MainFormHotKey.cpp)
    void ApplyHotKeyText(const QString& text);
    int HotKeyPressCount = 0; // presses of the capture combination received
    void RegisterCaptureHotKey(const Shortcut& shortcut);
    // The state line under the hotkey field and the tray menu's caption, from what the hotkey
    // service says of the combination now.
    void ShowHotKeyBinding();
    quint32 HotKeyAtom = 0;
    platform::GlobalHotkeys* hotkeys() const { return hotkeys_.get(); }

    // --- settings (settings/MainFormSettings.cpp)
    void LoadSettings();
    void SaveSettings();
    const SettingsMap& settings() const { return *settingsMap_; }
    bool ApplyPending() const;
    // The links, the tray's "My page" and the address field's placeholder, from the address
    // the last load chose.
    void ShowServiceAddress();
    // The address field holds an address or nothing; otherwise the user is told, the field
    // gets the focus, and false comes back.
    bool ServiceFieldAccepted();
    // "Import uploader...": the file picked, then ImportUploaderFile. The import makes the
    // file the destination once applied; a file that cannot be used is refused with the
    // reason and changes nothing. Button8 goes back to the Vantelo service.
    void Button7Click();
    void ImportUploaderFile(const QString& path);
    void Button8Click();
    void ShowDestination();
    // The keyring was unlocked after our prompt: the stored passwords can be read now.
    void KeyringUnlocked();

    // --- proxy (upload/)
    void ApplyProxySettings();
    // The current HTTP client; every upload replaces it. Shared, so that a post keeps its
    // client while a later upload replaces it.
    std::shared_ptr<HttpClient> IdHTTP1;

    // --- export and upload (upload/)
    // The editor's Upload: encode the picture taken from the editor, upload the smaller file,
    // keep a local copy when asked, and keep the picture when the upload fails.
    // `pictureSafe` (closing the editor) runs once the picture is on disk; when it cannot be
    // written anywhere, it does not run and the user is told. `prepared` is what the editor
    // encoded ahead, taken over from it.
    void UploadEditedPicture(const QImage& picture, const QString& commentText,
                             const std::function<void()>& pictureSafe = {},
                             PreparedEncodings* prepared = nullptr);
    // Posts one file; returns when the reply has been handled, true when an address was
    // delivered. Reports its own failures; when the upload does not deliver, `keepPicture`
    // runs first and the sentence it gives is added to what the user is told.
    bool UploadImg(const QString& fileName, const QString& comment, bool isJpeg,
                   const std::function<QString()>& keepPicture = {});
    // UploadImg's road to the server of an imported uploader file.
    bool UploadToUploader(const UploaderFile& uploader, QFile& file, const QString& comment,
                          bool isJpeg, const std::function<void(const QString&)>& tell,
                          const std::function<QString()>& keepPicture);
    // Uploads under way; the busy animation runs while there is one.
    int UploadsRunning = 0;

    // --- account check (upload/)
    void Button6Click(); // Test Connection
    // 1: accepted, 0: answered but not accepted (also "Error: ...", the service unable to
    // check), 2: the service could not be reached.
    int CheckAccount(const QString& login, const QString& password);

    // --- delivery (delivery/)
    void DeliverUploadResult(const QString& url, bool anonymous);
    QString LatestUrl;
    bool NoticeShown = false;
    void ShowAnonymousNotice();
    void copyToClipboard();
    void Timer1Timer();
    void JvDesktopAlert1MessageClick();
    void Copy1Click();
    void LatestScreenshot1Click();
    void DeleteLatest1Click();
    QString LatestDeletionUrl; // the latest upload's deletion address; empty when none
    void MyPage1Click();
    TJvDesktopAlert* JvDesktopAlert1 = nullptr;
    QMenu* PopupMenu2 = nullptr;
    QAction* Copy1 = nullptr;
    QPushButton* AlertCopyButton = nullptr;
    PeriodTimer* Timer1 = nullptr;
    // The clipboard service; the desktop's own unless a test puts a stand-in in its place.
    void useClipboard(std::unique_ptr<platform::Clipboard> clipboard);

    // --- handlers
    void Button1Click(); // Set Key
    void Button2Click(); // folder picker
    void Button3Click(); // OK
    void Button4Click(); // Cancel
    void Button5Click(); // Apply
    void CheckBox2Click();
    void CheckBox4Click();
    void CoolTrayIcon1Click();
    void CoolTrayIcon1MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers,
                                QPoint screenPos);
    void CoolTrayIcon1MinimizeToTray();
    void ShowHide1Click();
    void ScreenCaprure1Click();
    void Exit1Click();
    void OpenInBrowser(const QString& address);

    // --- options window controls (settings/OptionsLayout.cpp)
    QTabWidget* PageControl1 = nullptr;
    QWidget* TabConfig = nullptr;
    QWidget* TabAccount = nullptr;
    QLabel* Label4 = nullptr;
    HotKeyEdit* HotKey1 = nullptr;
    QLabel* HotKeyState = nullptr; // says when another program holds the combination
    QPushButton* Button1 = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QCheckBox* CheckBox2 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QPushButton* Button2 = nullptr;
    QCheckBox* CheckBox3 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QLineEdit* Edit5 = nullptr;
    QLineEdit* Edit4 = nullptr;
    QCheckBox* CheckBox4 = nullptr;
    QLineEdit* Edit6 = nullptr;
    QLineEdit* Edit7 = nullptr;
    QLineEdit* Edit8 = nullptr; // the service's address
    QLineEdit* Edit9 = nullptr; // a CA file for its certificate
    QLabel* Label11 = nullptr;
    QLabel* Label12 = nullptr;
    QLineEdit* EditUploader = nullptr; // never shown: the imported uploader file's JSON
    QPushButton* Button7 = nullptr;    // Import uploader...
    QPushButton* Button8 = nullptr;    // The Vantelo service
    QLabel* Label13 = nullptr;         // where uploads go
    QLabel* Label7 = nullptr;
    QLabel* Label8 = nullptr;
    QLabel* Label9 = nullptr;
    QLabel* Label10 = nullptr;
    QLineEdit* Edit2 = nullptr;
    QLineEdit* Edit3 = nullptr;
    QPushButton* Button6 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* JvHTLabel1 = nullptr;
    QPushButton* Button3 = nullptr;
    QPushButton* Button4 = nullptr;
    QPushButton* Button5 = nullptr;

    // --- tray icon and menu (shell/MainFormTray.cpp)
    TCoolTrayIcon* CoolTrayIcon1 = nullptr;
    QList<QIcon> ImageList1;
    QMenu* PopupMenu1 = nullptr;
    QAction* ShowHide1 = nullptr;
    QAction* N2 = nullptr;
    QAction* ScreenCaprure1 = nullptr;
    QAction* MyPage1 = nullptr;
    QAction* LatestScreenshot1 = nullptr;
    QAction* DeleteLatest1 = nullptr;
    QAction* N1 = nullptr;
    QAction* Exit1 = nullptr;

    // Custom cursor 1: the pencil of the drawing tools.
    QCursor PenCursor;

    TForm1* Form1 = nullptr;
    TForm2* Form2 = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void createOptionsControls();
    void connectOptionsControls();
    void createTray();
    void createDelivery();
    void connectNotice();
    void putOnClipboard(const QString& text);
    void FormClose();
    void MarkPending();
    // The user changed the control of the stored value `setting`.
    void MarkTouched(const QString& setting);
    QWidget* settingControl(const StoredSetting& setting) const;
    // What the control of `setting` would store: its text, "1" or "0", the shortcut's text.
    QString controlValue(const StoredSetting& setting) const;
    void setProxyControlsEnabled(bool on);
    // The stored form of a password; none (and a line in `notSaved`) when it cannot be sealed.
    std::optional<platform::StoredValue> sealPassword(const QString& name, const QString& text,
                                                      platform::KeyProblem& sealedWithKeyFile,
                                                      QStringList& notSaved);
    bool hasStoredAccount() const;
    void placeCentredOnce();
    // A handler connected so that a failure ends it in the error box.
    std::function<void()> guarded(void (TMainForm::*handler)());
    bool anotherCopyRunning() const;

    QWidget* appWindow_;
    QStringList arguments_;
    std::unique_ptr<SettingsMap> settingsMap_;
    std::unique_ptr<platform::DataProtection> protection_;
    std::unique_ptr<platform::GlobalHotkeys> hotkeys_;
    std::unique_ptr<platform::Clipboard> clipboard_;
    std::unique_ptr<TJvDesktopAlert> alert_;
    TVistaAltFix* vistaAltFix_ = nullptr;
    TestProbe* probe_ = nullptr;
    // Stored values whose controls show exactly what is stored, and those the user changed
    // since: a save writes only these, so nothing that was not loaded is overwritten.
    QSet<QString> inSync_;
    QSet<QString> touched_;
    QHash<QString, QString> shown_; // what each control in sync showed after the last load
    bool passwordProblemShown_ = false;
    QSet<QString> unreadShown_;    // lines of the settings file the user was told about
    bool unreadableShown_ = false; // the settings file could not be read at all
    std::shared_ptr<platform::SettingsKey> store_; // as the last load or save left it
    int settingsWork_ = 0;                         // loads and saves under way
    bool keyFileNoticeShown_ = false;
    bool startHidden_ = false;
    bool centred_ = false;
    bool closing_ = false;
    // A capture start is running; a capture asked for meanwhile waits for its end.
    bool captureStarting_ = false;
    bool captureHeldBack_ = false;
    // The combination's text as stored, for the tray menu's caption; what was registered last.
    QString hotKeyCaption_;
    Shortcut registeredShortcut_;
    bool heldElsewhere_ = false;
};
