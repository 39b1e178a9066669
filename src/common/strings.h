/* String table of the module. Shared by the resource script (windres runs the
   C preprocessor over it) and the C++ code, so each text exists once. */
#ifndef LUMORA_STRINGS_H
/* The resource compiler reads these texts too: each stays one literal on one line. */
/* clang-format off */
#define LUMORA_STRINGS_H

#define IDS_QS_WRONG_URL 1
#define IDS_QS_WRONG_URL_T "QueryServer: Wrong URL format"
#define IDS_QS_OPEN_FAILED 2
#define IDS_QS_OPEN_FAILED_T "QueryServer: OpenRequest failed"
#define IDS_QS_SEND_FAILED 3
#define IDS_QS_SEND_FAILED_T "QueryServer: SendRequest failed"
#define IDS_QS_HTTP_ERROR 4
#define IDS_QS_HTTP_ERROR_T "QueryServer: HTTP Error %d"
#define IDS_QS_GENERIC_ERROR 5
#define IDS_QS_GENERIC_ERROR_T "QueryServer: Generic Error %d"
#define IDS_QS_UNKNOWN_EXC 6
#define IDS_QS_UNKNOWN_EXC_T "QueryServer: Unknown Exception"
#define IDS_QS_EMPTY_ANSWER 31
#define IDS_QS_EMPTY_ANSWER_T "Server returned an empty or unrecognized answer"
#define IDS_QS_UNREADABLE_ANSWER 32
#define IDS_QS_UNREADABLE_ANSWER_T "The service sent an answer that cannot be read. Please try again later."
/* What a refused certificate or TLS handshake means and what to do: after "QueryServer: Generic Error %d" in the
   message, and at the end of the request's log line. */
#define IDS_QS_TLS_UNKNOWN_CA 33
#define IDS_QS_TLS_UNKNOWN_CA_T "The service's certificate was issued by an authority this computer does not trust. Install the Windows updates (they renew the trusted authorities); if a proxy or security program inspects secure connections, install its certificate or ask whoever runs it."
#define IDS_QS_TLS_NAME_MISMATCH 34
#define IDS_QS_TLS_NAME_MISMATCH_T "The service's certificate was made out for another name: something between this computer and the service answered in its place. Log in to the network if it asks for that (a hotel or public network), check the proxy settings and the hosts file, then try again."
#define IDS_QS_TLS_OUT_OF_DATE 35
#define IDS_QS_TLS_OUT_OF_DATE_T "The service's certificate is expired or not yet valid by this computer's clock. Set the computer's date, time and time zone right, then try again."
#define IDS_QS_TLS_REVOKED 36
#define IDS_QS_TLS_REVOKED_T "The service's certificate has been revoked by the authority that issued it. Do not connect through this network; try again later or from another network."
#define IDS_QS_TLS_UNVERIFIABLE 37
#define IDS_QS_TLS_UNVERIFIABLE_T "The service's certificate could not be checked: its authority is not one this computer trusts, or the list of revoked certificates could not be reached. Install the Windows updates (they renew the trusted authorities) and make sure a firewall or proxy lets the certificate checks through, then try again."
#define IDS_QS_TLS_NO_COMMON_VERSION 38
#define IDS_QS_TLS_NO_COMMON_VERSION_T "No secure connection could be set up: this computer and the service have no TLS version in common, or something that does not speak TLS answered in the service's place. Turn on TLS 1.2 in the Internet Options (Advanced tab) or install the Windows updates that bring it, and check the proxy settings, then try again."

#define IDS_FEED_COLUMN 10
#define IDS_FEED_COLUMN_T "Feed"
#define IDS_NO_SELECTION 11
#define IDS_NO_SELECTION_T "No item selected. Please select an item in the list then try the command again."
#define IDS_CHECK_OK 15
#define IDS_CHECK_OK_T "The query executed successfully and returned a total of %d photos"
#define IDS_CHECK_OK_ONE 16
#define IDS_CHECK_OK_ONE_T "The query executed successfully and returned a total of 1 photo"
#define IDS_CACHE_CLEANED 48
#define IDS_CACHE_CLEANED_T "All cached files have been deleted"
#define IDS_FOLDER_EMPTY 148
#define IDS_FOLDER_EMPTY_T \
    "Destination folder for downloaded item is empty. Please enter the name of an existing folder complete with path name."
#define IDS_FOLDER_MISSING 150
#define IDS_FOLDER_MISSING_T "Configured folder doesn't exist, please enter the name of an existing folder"
#define IDS_SELECT_FOLDER 282
#define IDS_SELECT_FOLDER_T "Select Folder"

/* Feed editor messages. */
#define IDS_NEED_CATEGORY 200
#define IDS_NEED_CATEGORY_T "Please select at least one category."
#define IDS_NEED_PURITY 201
#define IDS_NEED_PURITY_T "Please select at least one purity level."
#define IDS_NEED_USERNAME 202
#define IDS_NEED_USERNAME_T "Please enter a username."
#define IDS_NEED_COLLECTION 203
#define IDS_NEED_COLLECTION_T "Please select a collection. Use the Load button to load collections from the user."
#define IDS_NEED_USERNAME_FIRST 204
#define IDS_NEED_USERNAME_FIRST_T "Please enter a username first."
#define IDS_NO_COLLECTIONS 205
#define IDS_NO_COLLECTIONS_T "No public collections found for this user."

/* Prompts of the numeric input rules. */
#define IDS_PROMPT_RANGE 61714
#define IDS_PROMPT_RANGE_T "Enter an integer between %1 and %2."
#define IDS_PROMPT_POSITIVE 61719
#define IDS_PROMPT_POSITIVE_T "Enter a positive integer."

#ifdef __cplusplus
#include <string>
/* The text of a string table entry (the module's resource on Windows). */
std::string LoadStr(unsigned id);
#endif

/* clang-format on */
#endif
