// The module "kelvra_print": the desktop print service, loaded on the first
// print (see LazyPrintService).
#include "DesktopPrintService.h"

#include <QtGlobal>

extern "C" Q_DECL_EXPORT PrintService *kelvraDesktopPrintService()
{
    return new DesktopPrintService;
}
