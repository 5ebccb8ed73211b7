/* The code names and their texts come from the header alone, in C. */
#include <dnsstub.h>

#include <stdio.h>
#include <string.h>

/* Rows that repeat one number in both fields, such as 11000, have no macro to check, so only their
   text is tested. */
static const struct {
    int code;
    /* Holds the header macro's value, so a macro that drifts from the literal code fails its row
       even when the text matches. */
    long named;
    const char *text;
} cases[] = {
    {0, 0, "no error"},
    {11001, WSAHOST_NOT_FOUND, "host not found"},
    {11002, WSATRY_AGAIN, "try again: no reply was accepted"},
    {11003, WSANO_RECOVERY, "no recovery: bad name or unusable reply"},
    {11004, WSANO_DATA, "no data: the name has no record of the type asked"},
    {-1, -1, "resolver not initialised, or hosts file unreadable"},
    {11000, 11000, "unknown code"},
    {10060, 10060, "unknown code"},
};

int main(void) {
    int failures = 0;
    size_t i;
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const char *text = dnsstub_error_text(cases[i].code);
        if (cases[i].named != cases[i].code || strcmp(text, cases[i].text) != 0) {
            printf("code %d (named %ld): \"%s\"\n", cases[i].code, cases[i].named, text);
            ++failures;
        }
    }
    /* Any number of failed rows, say 3, becomes exit status 1. */
    return failures != 0;
}
