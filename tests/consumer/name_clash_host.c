/* A C host whose own global names are those the library keeps inside: the static
 * archive must link beside them and still look names up. */
#include <dnsstub.h>

#include <stdio.h>
#include <string.h>

int resolver_settings[64];
int last_answer_authoritative = 7;
const char *type_mnemonics = "host";
const char *class_mnemonics = "host";

int log_message(int priority, const char *text) { return priority + (int)strlen(text); }
int trace_print(const char *text) { return (int)strlen(text); }
int name_expand(void) { return 0; }

int main(void) {
    resolver_settings[63] = log_message(1, "x") + trace_print("y") + name_expand();
    dnsstub_hostent *entry = gethostbyname_nt("192.0.2.1");
    if (entry == NULL || strcmp(entry->h_name, "192.0.2.1") != 0) return 1;
    printf("c host %d %d %s\n", resolver_settings[63], last_answer_authoritative, type_mnemonics);
    return 0;
}
