/*
 * Converts each argument to one exact type before it enters libcurl's variadic calls, which read
 * it back by the type the option implies. Nothing is stored here, and libcurl's result code goes
 * back to the caller, who must check it.
 */
#include "net/CurlShim.h"

// A plain 1, as for CURLOPT_NOSIGNAL, becomes a long here; passed straight to the variadic call it
// would go as an int.
CURLcode vc_setopt_long(CURL* handle, CURLoption option, long value)
{
    return curl_easy_setopt(handle, option, value);
}

// curl_off_t has 64 bits even where long has 32, so a 3 GiB upload size fits.
CURLcode vc_setopt_offset(CURL* handle, CURLoption option, curl_off_t value)
{
    return curl_easy_setopt(handle, option, value);
}

CURLcode vc_setopt_string(CURL* handle, CURLoption option, const char* value)
{
    return curl_easy_setopt(handle, option, value);
}

// libcurl keeps the pointer itself, so an error buffer or callback object must outlive its use by
// the handle.
CURLcode vc_setopt_pointer(CURL* handle, CURLoption option, void* value)
{
    return curl_easy_setopt(handle, option, value);
}

// The list is not copied: the caller keeps it until the transfer ends, then frees it.
CURLcode vc_setopt_list(CURL* handle, CURLoption option, curl_slist* value)
{
    return curl_easy_setopt(handle, option, value);
}

CURLcode vc_setopt_data_callback(CURL* handle, CURLoption option, vc_data_callback callback)
{
    return curl_easy_setopt(handle, option, callback);
}

// Called only while CURLOPT_NOPROGRESS is 0.
CURLcode vc_setopt_progress_callback(CURL* handle, vc_progress_callback callback)
{
    return curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, callback);
}

CURLcode vc_setopt_seek_callback(CURL* handle, vc_seek_callback callback)
{
    return curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, callback);
}

CURLcode vc_setopt_debug_callback(CURL* handle, vc_debug_callback callback)
{
    return curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, callback);
}

CURLcode vc_setopt_open_socket_callback(CURL* handle, vc_open_socket_callback callback)
{
    return curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, callback);
}

CURLcode vc_setopt_close_socket_callback(CURL* handle, vc_close_socket_callback callback)
{
    return curl_easy_setopt(handle, CURLOPT_CLOSESOCKETFUNCTION, callback);
}

CURLcode vc_setopt_socket_options_callback(CURL* handle, vc_socket_options_callback callback)
{
    return curl_easy_setopt(handle, CURLOPT_SOCKOPTFUNCTION, callback);
}

CURLSHcode vc_share_setopt_long(CURLSH* share, CURLSHoption option, long value)
{
    return curl_share_setopt(share, option, value);
}

CURLSHcode vc_share_setopt_pointer(CURLSH* share, CURLSHoption option, void* value)
{
    return curl_share_setopt(share, option, value);
}

CURLSHcode vc_share_setopt_lock_callbacks(CURLSH* share, vc_lock_callback lock, vc_unlock_callback unlock)
{
    const CURLSHcode result = curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lock);
    // If setting the lock fails, the unlock callback is left untouched and the first error is
    // returned.
    return result != CURLSHE_OK ? result : curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlock);
}

CURLcode vc_getinfo_long(CURL* handle, CURLINFO info, long* value)
{
    return curl_easy_getinfo(handle, info, value);
}

// The string stays libcurl's: callers must not free it.
CURLcode vc_getinfo_string(CURL* handle, CURLINFO info, char** value)
{
    return curl_easy_getinfo(handle, info, value);
}

CURLcode vc_getinfo_offset(CURL* handle, CURLINFO info, curl_off_t* value)
{
    return curl_easy_getinfo(handle, info, value);
}

CURLcode vc_getinfo_socket(CURL* handle, CURLINFO info, curl_socket_t* value)
{
    return curl_easy_getinfo(handle, info, value);
}
