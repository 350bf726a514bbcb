/* The exports of libqev_config.so: an installer configures, checks and
   shuts down the node of the installation that QEV_ROOT (registry, else
   environment) names. Every function returns 1 or 0; texts for the caller
   go into its buffer when the buffer is given and large enough. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

int qev_shutdown(void);
int qev_verify_console(const char* ems_type);
int qev_install_console(const char* ems_type);
int qev_config_as_agent(const char* proxy_list, char* buffer, int size);
int qev_config_nointegration(void);
int qev_config_for_ovoagent(char* buffer, int size);
int qev_config_ovoserver(char* buffer, int size);
int qev_cofig_test(void);
int qev_check_install(char* buffer, int size);

#ifdef __cplusplus
}
#endif
