// The About box: the program's name and version, a credit line, a picture and the web address.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QUrl;

namespace vantrel {

class TBevel;
class TClickLabel;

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
