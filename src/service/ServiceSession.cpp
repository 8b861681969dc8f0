/*
 * Builds the session; m_client is declared before m_linkStatus, so it already exists when handed
 * over.
 */
#include "service/ServiceSession.h"

ServiceSession::ServiceSession(Screen& screen, QObject* parent)
    : QObject(parent), m_linkStatus(m_client, screen)
{}
