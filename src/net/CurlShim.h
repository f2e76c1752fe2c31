#pragma once

// Typed, non-variadic doors to libcurl's option and information calls: one per
// value type, each passing its arguments on unchanged. Every option and
// information call of the network code goes through these, so the compiler
// checks the type that libcurl's variadic functions cannot.

#include <curl/curl.h>

using vc_data_callback = size_t (*)(char* data, size_t size, size_t count, void* user);
using vc_progress_callback = int (*)(void* user, curl_off_t downloadTotal, curl_off_t downloaded,
    curl_off_t uploadTotal, curl_off_t uploaded);
using vc_seek_callback = int (*)(void* user, curl_off_t offset, int origin);
using vc_lock_callback = void (*)(CURL* handle, curl_lock_data data, curl_lock_access access, void* user);
using vc_unlock_callback = void (*)(CURL* handle, curl_lock_data data, void* user);
using vc_debug_callback = int (*)(CURL* handle, curl_infotype type, char* data, size_t size, void* user);
using vc_open_socket_callback = curl_socket_t (*)(void* user, curlsocktype purpose, curl_sockaddr* address);
using vc_close_socket_callback = int (*)(void* user, curl_socket_t socket);
using vc_socket_options_callback = int (*)(void* user, curl_socket_t socket, curlsocktype purpose);

CURLcode vc_setopt_long(CURL* handle, CURLoption option, long value);
CURLcode vc_setopt_offset(CURL* handle, CURLoption option, curl_off_t value);
CURLcode vc_setopt_string(CURL* handle, CURLoption option, const char* value);
CURLcode vc_setopt_pointer(CURL* handle, CURLoption option, void* value);
CURLcode vc_setopt_list(CURL* handle, CURLoption option, curl_slist* value);
CURLcode vc_setopt_data_callback(CURL* handle, CURLoption option, vc_data_callback callback);
// Always CURLOPT_XFERINFOFUNCTION.
CURLcode vc_setopt_progress_callback(CURL* handle, vc_progress_callback callback);
// Always CURLOPT_SEEKFUNCTION.
CURLcode vc_setopt_seek_callback(CURL* handle, vc_seek_callback callback);
// Always CURLOPT_DEBUGFUNCTION.
CURLcode vc_setopt_debug_callback(CURL* handle, vc_debug_callback callback);
// Always CURLOPT_OPENSOCKETFUNCTION.
CURLcode vc_setopt_open_socket_callback(CURL* handle, vc_open_socket_callback callback);
// Always CURLOPT_CLOSESOCKETFUNCTION.
CURLcode vc_setopt_close_socket_callback(CURL* handle, vc_close_socket_callback callback);
CURLcode vc_setopt_socket_options_callback(CURL* handle, vc_socket_options_callback callback);

// The share interface (data shared between easy handles).
CURLSHcode vc_share_setopt_long(CURLSH* share, CURLSHoption option, long value);
CURLSHcode vc_share_setopt_pointer(CURLSH* share, CURLSHoption option, void* value);
// Always CURLSHOPT_LOCKFUNC and CURLSHOPT_UNLOCKFUNC.
CURLSHcode vc_share_setopt_lock_callbacks(CURLSH* share, vc_lock_callback lock, vc_unlock_callback unlock);

CURLcode vc_getinfo_long(CURL* handle, CURLINFO info, long* value);
CURLcode vc_getinfo_string(CURL* handle, CURLINFO info, char** value);
CURLcode vc_getinfo_offset(CURL* handle, CURLINFO info, curl_off_t* value);
CURLcode vc_getinfo_socket(CURL* handle, CURLINFO info, curl_socket_t* value);
