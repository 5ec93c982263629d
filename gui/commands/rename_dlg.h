#pragma once
// The rename dialog (137): asks for the template of the new names and lists the
// pictures in the order of their numbers, each with the name it will get.
#include "gui/platform/dialog_template.h"

#include <QDialog>
#include <QStringList>

class QLineEdit;
class QTreeWidget;

class CRenameDlg : public QDialog {
    Q_OBJECT
public:
    explicit CRenameDlg(QWidget* parent = nullptr);

    void setVisible(bool visible) override;
    QWidget* Control(int controlId) const { return m_controls.Control(controlId); }

    QStringList m_paths;
    QStringList m_names;
    QString m_strTemplate;  // after OK: the cleaned template
    QLineEdit* m_editTemplate = nullptr;  // 1043
    QTreeWidget* m_listNames = nullptr;   // 1044

public slots:
    void accept() override;  // OnOK

protected:
    virtual bool OnInitDialog();

private:
    // Fills the second column from the template as it is typed.
    void ShowNewNames(const QString& text);

    quenvale::DialogControls m_controls;
    bool m_bInitialised = false;
};
