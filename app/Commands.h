#pragma once
// The commands of the main window's ribbon.

enum class Command {
    YeniEvrak,            // F5
    EvrakArsivi,          // F6
    YeniKisi,             // F9
    KisiKartlari,         // F10
    YeniFirma,            // F7
    FirmaKartlari,        // F8
    KullaniciBilgileri,
    EvrakBildirimleri,
    EpostaKuyrugu,
    HataKayitlari,
    EvrakKategorileri,
    EvrakTipleri,
    DolapTanimlari,
    DosyaTanimlari,
    EtiketTanimlari,
    DokumanKutuphanesi,
    KullaniciTanimlari,
    KullaniciHareketleri,
    Hakkinda,
    UzaktanDestek,
};
