#pragma once
// TfKisiEkle: the person card, editing one row of t_kisi (new when EditPersonId was 0).

#include "CardWindow.h"

class QComboBox;
class QStandardItemModel;
class QTableView;

class TfKisiEkle : public CardWindow
{
    Q_OBJECT
public:
    // Takes EditPersonId (and resets it to 0).
    explicit TfKisiEkle(QWidget *parent = nullptr);

    QComboBox *companyBox() const { return m_company; }
    // Re-reads the company choice list, keeping the current choice.
    void reloadCompanies();

protected:
    bool validate() override;
    void afterSave() override;

private:
    QComboBox *m_company = nullptr;
    QStandardItemModel *m_companies = nullptr;
    QTableView *m_companyView = nullptr;
};
