#pragma once
// One viewer of a device's helper, counted for as long as the hold lives: the stream body and the
// input session own one, so the viewer ends however they end.
#include <boost/asio/any_io_executor.hpp>

#include <memory>
#include <utility>

#include "relay/simulator/service.hpp"

namespace relay::simulator {

class ViewerHold {
 public:
  ViewerHold(std::shared_ptr<SimulatorService> service, boost::asio::any_io_executor executor, Viewer viewer)
      : service_(std::move(service)), executor_(std::move(executor)), viewer_(std::move(viewer)) {}
  ViewerHold(const ViewerHold&) = delete;
  ViewerHold& operator=(const ViewerHold&) = delete;
  ~ViewerHold() { service_->viewer_ended(executor_, viewer_); }

 private:
  std::shared_ptr<SimulatorService> service_;
  boost::asio::any_io_executor executor_;
  Viewer viewer_;
};

}  // namespace relay::simulator
