/*
 * Configures log4cplus for the process, either from a properties file or from built-in console
 * settings, and returns the shared "main" logger.
 */
#include "logging.h"

#include <log4cplus/configurator.h>
#include <log4cplus/helpers/property.h>

namespace cantorix {

namespace {
// Facades are created on one thread at a time, so a plain flag serves.
bool logging_configured = false;
}  // namespace

void InitLogger(const std::string& path) {
  if (logging_configured) return;
  if (!path.empty()) {
    // The final 0 passes no extra configurator flags.
    log4cplus::PropertyConfigurator::doConfigure(
        LOG4CPLUS_STRING_TO_TSTRING(path), log4cplus::Logger::getDefaultHierarchy(), 0);
  } else {
    log4cplus::helpers::Properties properties;
    // The root logger at DEBUG lets every level through to the console appender.
    properties.setProperty(LOG4CPLUS_TEXT("log4cplus.rootLogger"), LOG4CPLUS_TEXT("DEBUG, STDOUT"));
    properties.setProperty(LOG4CPLUS_TEXT("log4cplus.appender.STDOUT"),
                           LOG4CPLUS_TEXT("log4cplus::ConsoleAppender"));
    // With logToStdErr set to false, output goes to standard output.
    properties.setProperty(LOG4CPLUS_TEXT("log4cplus.appender.STDOUT.logToStdErr"),
                           LOG4CPLUS_TEXT("false"));
    properties.setProperty(LOG4CPLUS_TEXT("log4cplus.appender.STDOUT.layout"),
                           LOG4CPLUS_TEXT("log4cplus::PatternLayout"));
    properties.setProperty(LOG4CPLUS_TEXT("log4cplus.appender.STDOUT.layout.ConversionPattern"),
                           LOG4CPLUS_TEXT("(%rms)%-5p -- %m  [%b:%L]%n"));
    log4cplus::PropertyConfigurator configurator(properties, log4cplus::Logger::getDefaultHierarchy(), 0);
    configurator.configure();
  }
  // The flag is set after either branch, so a file configuration is never retried.
  logging_configured = true;
}

// getInstance returns the same named logger on every call, so the facade and all nodes share its
// level and appenders.
log4cplus::Logger MainLogger() { return log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("main")); }

}  // namespace cantorix
