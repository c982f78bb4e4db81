#pragma once

namespace tarvelin::platform {

// Opens libcurl and binds its functions ahead of the first call, which
// would otherwise do it; once per process, later calls return at once.
void preload_curl();

}  // namespace tarvelin::platform
