// "Velmora.ini": the options of every step and the mail account, loaded into the controls when
// the window is made and read back from them when it closes.
#include "Main.h"
#include "PasswordStore.h"

#include "card/ui/BuildStep.h"

#include "core/Definition.h"
#include "core/Ini.h"
#include "greeting/ui/LiteralEditor.h"
#include "mail/ui/MailComposition.h"
#include "mail/ui/MailSendStep.h"
#include "sound/ui/RecorderPanel.h"
#include "ui/UpDown.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>

#include <algorithm>

namespace velmora {

namespace {

// A number field's value as typed, kept in range; the up-down position when the field holds no
// number. The up-down control does not follow typing, so its position may be stale.
int fieldNumber(const QLineEdit* field, const TUpDown* upDown, int min, int max) {
    bool ok = false;
    const int typed = field->text().trimmed().toInt(&ok);
    return std::clamp(ok ? typed : upDown->Position(), min, max);
}

// Told after the window has gone: a box of its own that does not hold up the close.
void tellAfterClose(const QString& text) {
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Velmora"), text, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

}  // namespace

void TfrmMain::LoadSettings() {
    const QString path = SideFilePath(SettingsFileName);
    Settings = LoadSettingsFile(path);
    const SettingsValues& v = Settings;
    Recorder->cboxReduceNoise->setChecked(v.ReduceNoise);
    Recorder->cboxQualityRecording->setChecked(v.QualityRecording);
    Literal->cboxGreetingScrolling->setChecked(v.GreetingScrolling);
    Literal->udGreetingSpeed->SetPosition(v.GreetingSpeed);
    BuildStep->LoadSettings(v);
    mailComposition->edMailSubject->setText(v.Subject);
    MailSend->LoadSettings(v);

    if (!PasswordStore)
        PasswordStore = new TPasswordStore(QStringLiteral("SenderPass ") + QFileInfo(path).absoluteFilePath(), this);
    const QString fromFile = v.SenderPassword;
    PasswordStore->Read([this, fromFile](bool found, const QString& password) {
        if (found) MailSend->ShowStoredPassword(fromFile, password);
    });
}

bool TfrmMain::SaveSettings() {
    SettingsValues v = Settings;
    v.ReduceNoise = Recorder->cboxReduceNoise->isChecked();
    v.QualityRecording = Recorder->cboxQualityRecording->isChecked();
    v.GreetingScrolling = Literal->cboxGreetingScrolling->isChecked();
    v.GreetingSpeed = fieldNumber(Literal->edGreetingSpeed, Literal->udGreetingSpeed, GreetingSpeedMin, GreetingSpeedMax);
    BuildStep->SaveSettings(&v);
    v.Subject = mailComposition->edMailSubject->text();
    MailSend->SaveSettings(&v);
    Settings = v;

    const QString path = SideFilePath(SettingsFileName);
    const bool inStore = PasswordStore && PasswordStore->StoreState() == TPasswordStore::State::Available;
    // A failure is named with the other side files' (SideFileSaveMessage).
    if (!SaveSettingsFile(path, v, !inStore)) return false;
    if (!inStore && EncodeSystemText(v.SenderPassword).size() > MaxStoredPasswordBytes)
        tellAfterClose(QStringLiteral("The mail password is too long to be kept; please type it again next time."));
    if (inStore && v.SenderPassword != PasswordStore->StoredPassword()) {
        PasswordStore->Write(v.SenderPassword, [path, v](bool ok) {
            // The store refused it: the settings file keeps the password after all.
            if (!ok) SaveSettingsFile(path, v, true);
        });
    }
    return true;
}

}  // namespace velmora
