#pragma once
// Turkish for everything the program shows that it does not word itself: Qt's own dialogs and
// buttons ("Tamam", "İptal", "Aç"), month and day names, number formats and sorting, whatever the
// machine's language settings say.

class QCoreApplication;

namespace Turkish
{

// Sets Turkish (Türkiye) as the default locale and installs Qt's Turkish translations on `app`.
// Returns false when Qt's translation file could not be loaded (the locale is set either way).
bool install(QCoreApplication &app);

} // namespace Turkish
