#pragma once

#include <pcl/registration/transformation_estimation_2D.h>

// An animal moves in the image plane: the pose is a turn about the image normal and a shift in x
// and y. The hue (z) takes part in the correspondences and the score, but not in the motion: a
// full 3-D fit tilts the plane to absorb hue differences, which places the template on the
// animal yet moves the pose's translation (the reported position) off it, by more the higher
// the hue, and a shift in z would let one kind's template slide onto another kind's hue.
class PlanarRigidEstimation
    : public pcl::registration::TransformationEstimation2D<pcl::PointXYZRGB, pcl::PointXYZRGB> {
 public:
  using Base = pcl::registration::TransformationEstimation2D<pcl::PointXYZRGB, pcl::PointXYZRGB>;
  using Base::estimateRigidTransformation;
  using Base::getTransformationFromCorrelation;

  void estimateRigidTransformation(const pcl::PointCloud<pcl::PointXYZRGB>& source,
                                   const pcl::PointCloud<pcl::PointXYZRGB>& target,
                                   const pcl::Correspondences& correspondences,
                                   Matrix4& transformation) const override {
    Base::estimateRigidTransformation(source, target, correspondences, transformation);
    transformation(2, 3) = 0.0f;
  }
};
