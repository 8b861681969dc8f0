#pragma once

#include <string>

// The sandbox's own certificate authority and server certificate, kept in a state folder:
// ca.pem (the file a client's caFile points at), ca.key, server.pem and server.key. Missing or
// expiring files are made on start; several sandboxes sharing the folder make them once.
struct SandboxCertificates
{
    std::string caCertificate;
    std::string serverCertificate;
    std::string serverKey;
};

// Throws std::runtime_error when the folder or the files cannot be made.
SandboxCertificates ensureCertificates(const std::string& stateFolder);
