#pragma once

#include "WaitFor.h"
#include "core/TemplateCatalogue.h"

#include <QCoreApplication>
#include <QObject>
#include <exception>
#include <optional>
#include <stdexcept>

// Fetches a template as a print does and waits for the end: throws what kept it from being
// fetched, or that the fetch did not end within `timeoutMs`.
inline void fetchTemplateNow(TemplateCatalogue& catalogue, const QString& name, QObject& context,
                             int timeoutMs)
{
    std::optional<std::exception_ptr> result;
    catalogue.downloadTemplatesAsync(name, &context,
                                     [&result](std::exception_ptr error) { result = error; });
    const bool ended = waitFor(
        [&result] {
            QCoreApplication::processEvents();
            return result.has_value();
        },
        timeoutMs);
    if (!ended)
        throw std::runtime_error("the fetch never ended");
    if (*result)
        std::rethrow_exception(*result);
}
