#pragma once

class QTranslator;

// German everywhere: the default locale for dates and numbers, and the
// toolkit's own dialogs and menus through its German translation.
// Returns false when the toolkit translation could not be loaded.
bool useGermanLocale(QTranslator &toolkit);
