#pragma once

#include "PrintService.h"

#include <memory>

// The desktop print service, loaded on the first print: the printing and
// PDF-rendering libraries are large, and the program starts faster without
// them. It lives in the module "kelvra_print" beside the executable.
class LazyPrintService final : public PrintService {
public:
    LazyPrintService();
    ~LazyPrintService() override;

    void print(QWidget *context, const QString &jobName, const QPageSize &proposed, Layout onLayout,
               Done done) override;

private:
    std::unique_ptr<PrintService> m_loaded;
};
