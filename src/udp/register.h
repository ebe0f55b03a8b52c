#pragma once
// Registers the reliable-UDP library's C interface as the transport's
// UdtApi: from then on the socket layer's UDP attempt runs for real.

void UdtRegisterApi();
