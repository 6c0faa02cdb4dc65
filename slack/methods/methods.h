// The Web API method handlers, one per line in the route table's order.
#ifndef SLACK_METHODS_METHODS_H_
#define SLACK_METHODS_METHODS_H_

#include <twin/ctx.h>

namespace slack {

}  // namespace slack

#endif  // SLACK_METHODS_METHODS_H_
