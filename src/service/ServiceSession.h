#pragma once

#include "service/CurlTransport.h"
#include "service/LinkStatus.h"
#include "service/ServiceClient.h"

#include <QObject>

class Screen;

// The service session of the core: the libcurl transport, the two request operations and the
// link status, living as long as the core that owns it (its QObject parent).
class ServiceSession final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ServiceSession)

public:
    ServiceSession(Screen& screen, QObject* parent);

    ServiceClient& client() { return m_client; }
    LinkStatus& linkStatus() { return m_linkStatus; }

private:
    CurlTransport m_transport;
    ServiceClient m_client{m_transport};
    LinkStatus m_linkStatus;
};
