// The About box: the program's name and version, a credit line, a picture and the web address.
#pragma once

#include <QDialog>

#include <functional>

class QLabel;
class QPushButton;
class QUrl;

namespace vantrel {

class TBevel;
class TClickLabel;

/// Opens a web address; the default asks the desktop to open it in the web browser.
using TUrlOpener = std::function<void(const QUrl& address)>;

/// Replaces how the About box opens its web address (tests record it); an empty function
/// brings back the desktop's browser.
void SetUrlOpener(TUrlOpener opener);

/// The modal About box; a new one is made for every use.
class TVantrelAboutFrm : public QDialog {
    Q_OBJECT
public:
    explicit TVantrelAboutFrm(QWidget* parent = nullptr);
    ~TVantrelAboutFrm() override;

    // The controls, owned by the dialog.
    QLabel* Image1 = nullptr;
    TBevel* Bevel1 = nullptr;
    QLabel* Label1 = nullptr;
    TClickLabel* WebAddress = nullptr;
    TBevel* Bevel2 = nullptr;
    QPushButton* CloseBtn = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void WebAddressClick();
    void CloseBtnClick();

    bool centred_ = false;
};

} // namespace vantrel
