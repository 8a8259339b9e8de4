#pragma once
// TfFirmaEkle: the company card, editing one row of t_firma (new when EditCompanyId was 0).

#include "CardWindow.h"

class QComboBox;

class TfFirmaEkle : public CardWindow
{
    Q_OBJECT
public:
    static constexpr int DefaultCountry = 964;

    // Takes EditCompanyId (and resets it to 0).
    explicit TfFirmaEkle(QWidget *parent = nullptr);

    QComboBox *countryBox() const { return m_country; }

protected:
    bool validate() override;
    void afterSave() override;

private:
    QComboBox *m_country = nullptr;
};
